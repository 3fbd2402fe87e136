// The hand-off to the workflow engine seen only through commands, as a page sees it: workflows and a
// destination made with the workflow and integration commands, sessions finalized (or failing to) by
// the finalize commands, and what reaches a receiver on 127.0.0.1 read back with the run history.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "app_core/commands/finalize/background.hpp"
#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/recording/recording.hpp"
#include "jsonrec/jsonrec.hpp"
#include "records/summary.hpp"
#include "support/finalize_fixture.hpp"
#include "support/shell_app.hpp"
#include "tamsu_app/program_wiring.hpp"
#include "tamsu_app/workflow_handoff.hpp"
#include "testing/fake_provider.hpp"
#include "wav/wav_io.hpp"

namespace {

using tamsu_app::test::PASSPHRASE;

namespace fs = std::filesystem;
using nlohmann::json;
using tamsu_app::test::ShellApp;

const std::string TOKEN = "tok-handoff-secret";

class HandoffThroughCommands : public ::testing::Test {
protected:
    ~HandoffThroughCommands() override {
        EXPECT_TRUE(app_core::commands::finalize::wait_background_runs(std::chrono::seconds(60)));
        app_core::commands::finalize::join_background_mixdowns();
    }
    // The engine as the set-up wires and starts it, a vault, a destination at the receiver and one
    // enabled workflow per trigger pushing to it.
    void start() {
        s.app.manage(std::make_shared<app_core::commands::recording::ActiveRecordingHandle>());  // as the program does
        tamsu_app::wire_program(s.app, {});
        tamsu_app::start_workflow_engine(s.app);
        receiver.on("POST", "/hook", {testing_support::status_reply(200)});
        ASSERT_EQ(s.run("init_vault", std::string(PASSPHRASE)), "null");
        const auto hook = json::parse(s.run("upsert_integration", R"({"req":{"name":"Team hook","enabled":true,"webhook_url":")" + receiver.base_url() +
                                                                      R"(/hook","auth":{"type":"bearer","token":")" + TOKEN +
                                                                      R"("},"payloads":{"summary":true,"notes":true,"transcript":true}}})"));
        for (const char* trigger : {"finalized", "deleted", "imported", "finalize_failed"}) {
            const auto stored = json::parse(s.run("workflow_upsert", json{{"req",
                                                                           {{"id", ""},
                                                                            {"name", std::string("On ") + trigger},
                                                                            {"enabled", true},
                                                                            {"trigger", trigger},
                                                                            {"condition", {{"type", "all"}, {"children", json::array()}}},
                                                                            {"actions", {{{"type", "push_integration"}, {"integration_id", hook["id"]}}}},
                                                                            {"created_at_unix_seconds", 0}}}}
                                                                         .dump()));
            ASSERT_EQ(stored.value("trigger", ""), trigger) << stored.dump();
        }
    }
    json history() { return json::parse(s.run("workflow_history_read", R"({"limit":200,"skip":0})")); }
    // Whether a run has closed: its last "workflow:run" event comes after its history line is written and
    // it has left the queue.
    bool a_run_closed() const {
        for (const auto& payload : s.payloads_of("workflow:run"))
            if (json::parse(payload).value("status", "") != "running") return true;
        return false;
    }
    // The one run the trigger's workflow made, once closed; nothing else queued or sent. Null when there
    // is not exactly one.
    json the_one_run(const std::string& trigger) {
        for (int i = 0; i < 2000 && !a_run_closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const json runs = history();
        EXPECT_EQ(runs.size(), 1u) << runs.dump();
        EXPECT_EQ(s.run("workflow_queue_state"), "[]");
        EXPECT_EQ(receiver.request_count(), 1u);
        if (runs.size() != 1) return nullptr;
        EXPECT_EQ(runs[0]["workflow_name"], "On " + trigger);
        EXPECT_EQ(runs[0]["trigger"], trigger);
        EXPECT_EQ(runs[0]["status"], "ok");
        return runs[0];
    }

    ShellApp s;
    testing_support::FakeProvider receiver;
};

TEST_F(HandoffThroughCommands, AFinalizedSessionIsPushedAndAnUpdatedOneQueuesNothing) {
    start();
    const fs::path dir = app_core_test::make_session(s.profile(), "S1");

    // An edited summary announces "updated": no workflow starts from it.
    records::SessionSummary summary;
    summary.session_id = "S1";
    summary.markdown = "old";
    std::ofstream(dir / "summary.json") << *jsonrec::write_compact(summary);
    ASSERT_EQ(s.run("summary_save_edit", R"({"sessionId":"S1","markdown":"new"})"), "null");
    ASSERT_EQ(s.payloads_of("library:changed"), (std::vector<std::string>{R"({"kind":"updated","session_id":"S1"})"}));
    EXPECT_EQ(s.run("workflow_queue_state"), "[]");
    EXPECT_FALSE(fs::exists(s.profile() / "workflow_queue.json"));

    ASSERT_EQ(s.run("mark_session_complete", R"({"sessionId":"S1"})"), "null");
    // Well inside the engine's 30-second wait: the wake-up, not the timer, sends it.
    ASSERT_TRUE(receiver.wait_for_requests(1, std::chrono::seconds(20)));
    const auto request = receiver.requests()[0];
    EXPECT_EQ(json::parse(request.body)["meeting"]["session_id"], "S1");
    EXPECT_EQ(request.header("authorization"), "Bearer " + TOKEN);
    the_one_run("finalized");
}

TEST_F(HandoffThroughCommands, AFailedFinalizeRunsTheFinalizeFailedWorkflow) {
    auto calls = std::make_shared<app_core_test::FakeCalls>();
    auto services = app_core_test::failing_transcription_services(calls, "engine fell over");
    app_core::commands::pipeline::set_services(*s.state, std::make_shared<app_core::commands::pipeline::Services>(services));
    start();
    app_core_test::make_session(s.profile(), "S1");

    const auto answer = s.run("recording_finalize_and_summarize", R"({"req":{"session_id":"S1"}})");
    EXPECT_NE(answer.find("engine fell over"), std::string::npos) << answer;
    ASSERT_TRUE(receiver.wait_for_requests(1, std::chrono::seconds(20)));
    EXPECT_EQ(json::parse(receiver.requests()[0].body)["meeting"]["session_id"], "S1");
    the_one_run("finalize_failed");
}

// The deletion command hands the session over itself; its "library:changed" deleted starts nothing.
TEST_F(HandoffThroughCommands, ADeletedSessionRunsTheDeletedWorkflowOnce) {
    start();
    app_core_test::make_session(s.profile(), "S1");
    ASSERT_EQ(s.run("delete_session", R"({"sessionId":"S1"})"), "null");
    ASSERT_TRUE(receiver.wait_for_requests(1, std::chrono::seconds(20)));
    const auto notice = json::parse(receiver.requests()[0].body);
    EXPECT_EQ(notice["event"], "deleted");
    EXPECT_EQ(notice["meeting"]["session_id"], "S1");
    the_one_run("deleted");
}

// The import command hands the new session over itself: only the imported workflow runs.
TEST_F(HandoffThroughCommands, AnImportedSessionRunsTheImportedWorkflowOnce) {
    start();
    const fs::path wav = s.home.root / "meeting.wav";
    ASSERT_TRUE(wav::write_wav_i16(wav, std::vector<std::int16_t>(16000 * 3, 1000), 16000));
    s.shell.chosen_paths().record(tamsu_app::DialogKind::Open, "main", wav.string());
    const auto imported = json::parse(s.run("import_audio_meeting", json{{"req", {{"audio_path", wav.string()}, {"title", "Imported call"}}}}.dump()));
    const std::string id = imported.value("session_id", "<no session: " + imported.dump() + ">");
    ASSERT_TRUE(receiver.wait_for_requests(1, std::chrono::seconds(20)));
    EXPECT_EQ(json::parse(receiver.requests()[0].body)["meeting"]["session_id"], id);
    EXPECT_EQ(the_one_run("imported")["session_title"], "Imported call");
}

}  // namespace
