// The program's side of the workflows over the loopback bridge: the set-up starts the engine, a
// finalized session is handed to it and pushed at once, runs queued while the vault is locked go after
// the unlock, and a failed finalize queues its runs (or logs why it could not).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app_core/commands/finalize/background.hpp"
#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/integrations/records.hpp"
#include "app_core/commands/workflow_engine/history.hpp"
#include "app_core/commands/workflow_engine/queue.hpp"
#include "app_core/commands/workflow_engine/store.hpp"
#include "app_core/machine_passphrase.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "support/config_home.hpp"
#include "support/event_stream.hpp"
#include "support/finalize_fixture.hpp"
#include "support/running_bridge.hpp"
#include "support/shell_app.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "tamsu_app/setup.hpp"
#include "tamsu_app/workflow_handoff.hpp"
#include "testing/fake_provider.hpp"
#include "testing/log_lines.hpp"
#include "vault/seam.hpp"

namespace tamsu_app {
namespace {

namespace fs = std::filesystem;
namespace wf = app_core::commands::workflow_engine;
namespace lifecycle = app_core::commands::lifecycle;
using json = nlohmann::json;
using records::WorkflowTrigger;
using testing_support::FakeProvider;
using testing_support::status_reply;

const std::string PASSPHRASE = "v7#Qm2!xLp9@Rt4$Wz8&Kc3^Hn6*Bd5%";

records::Workflow send_workflow(const std::string& name, WorkflowTrigger trigger, std::vector<records::ActionStep> actions) {
    return {"", name, true, trigger, records::condition::All{}, std::move(actions), 0};
}

// The program behind a running loopback bridge: its state, a vault, the dispatcher and a server that
// records what the workflows send.
struct Program {
    app_core_test::ConfigHome home;
    vault::seam::ScopedSealParams cheap{{64, 1, 1}};
    app_core::migrate_v3::ScopedMachineIdSource machine_id{[] { return std::string("3d1219c7c4c5404aaa1f6d2a48adfda4"); }};
    std::shared_ptr<app_core::state::AppState> state =
        std::make_shared<app_core::state::AppState>(home.root / "profile", app_core::settings::MachineScope{"wf-test", {}});
    std::shared_ptr<app_core::state::VaultState> vault = std::make_shared<app_core::state::VaultState>();
    FakeProvider server;
    test::RunningBridge b;
    AppHandle app{&b.bridge()};

    Program() {
        fs::create_directories(profile());
        app.manage(state);
        app.manage(vault);
        b.bridge().set_dispatcher(make_dispatcher(app));
        server.on("POST", "/h", {status_reply(200)});
    }
    ~Program() { EXPECT_TRUE(app_core::commands::finalize::wait_background_runs(std::chrono::seconds(60))); }
    fs::path profile() const { return state->profile_dir(); }
    std::string add_hook(const std::string& name) {
        app_core::commands::integrations::UpsertIntegration req{std::nullopt, name, true, server.base_url() + "/h",
                                                                records::WebhookAuthNone{}, {true, true, true}};
        auto stored = app_core::commands::integrations::upsert_integration(*state, *vault, req);
        EXPECT_TRUE(stored) << stored.error().message();
        return stored ? stored->id : "";
    }
    std::string call(const std::string& name, const std::string& body) {
        auto r = b.invoke(name, body);
        return r ? r->body : "<no answer>";
    }
    std::vector<records::QueuedRun> queue() const { return wf::load_queue(profile()).value_or(records::QueueFile{}).runs; }
};

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// mark_session_complete over the bridge: the "library:changed" listener hands the session over and
// the wake-up (not the 30-second timer) makes the engine push it at once.
TEST(ProgramWorkflows, AFinalizedSessionIsPushedAtOnceByAnEnabledWorkflow) {
    Program p;
    ASSERT_TRUE(lifecycle::init_vault_machine_mode(*p.state, *p.vault));
    const auto hook = p.add_hook("Team hook");
    ASSERT_TRUE(wf::upsert_workflow(p.profile(), send_workflow("Send", WorkflowTrigger::finalized, {records::action::PushIntegration{hook}})));
    lifecycle::lock_vault(*p.vault);
    app_core_test::make_session(p.profile(), "S1");
    test::EventStream stream(p.b, "main");
    setup(p.app, SetupOptions{p.home.root.path(), false});
    ASSERT_TRUE(p.vault->is_unlocked()) << "the machine-mode vault opens at start-up";
    ASSERT_TRUE(p.app.state<wf::WorkflowEngineHandle>());

    ASSERT_EQ(p.call("mark_session_complete", R"({"sessionId":"S1"})"), "null");
    // Well inside the engine's first 30-second wait, which began at the set-up.
    ASSERT_TRUE(p.server.wait_for_requests(1, std::chrono::seconds(20)));
    EXPECT_EQ(json::parse(p.server.requests()[0].body)["meeting"]["session_id"], "S1");
    ASSERT_TRUE(stream.wait_for(R"("step_index":1,"step_count":1,"step_label":"","status":"ok")")) << stream.text();
    EXPECT_NE(stream.text().find(R"("step_label":"Send to Team hook","status":"running")"), std::string::npos);
    const auto history = wf::read_history(p.profile(), 10, 0);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, "ok");
    ASSERT_EQ(history[0].steps.size(), 1u);
    EXPECT_EQ(history[0].steps[0].label, "Send to Team hook");
    EXPECT_TRUE(p.queue().empty());
}

// Locked: a wake-up takes nothing and the attempts stay 0. After unlock_vault over the bridge the next
// wait's end drains the three runs, each closing on the event stream before the next one starts.
TEST(ProgramWorkflows, RunsQueuedWhileLockedRunOneAfterAnotherAfterTheUnlock) {
    Program p;
    ASSERT_TRUE(lifecycle::init_vault(*p.state, *p.vault, PASSPHRASE));
    const auto hook = p.add_hook("Team hook");
    app_core_test::make_session(p.profile(), "S1");
    ASSERT_TRUE(wf::upsert_workflow(p.profile(), send_workflow("Notice", WorkflowTrigger::deleted, {records::action::PushIntegration{hook}})));
    const app_core::sessions::WorkflowSnapshot snapshot{"S1", std::nullopt, {}, {}};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(wf::enqueue_runs(p.profile(), WorkflowTrigger::deleted, snapshot).value_or(0), 1u);
    lifecycle::lock_vault(*p.vault);

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::size_t> drains;
    wf::EngineOptions options;
    options.wait_limit = std::chrono::seconds(1);  // the 30-second timer, shortened
    options.after_drain = [&](std::size_t taken) {
        std::lock_guard lock(m);
        drains.push_back(taken);
        cv.notify_all();
    };
    test::EventStream stream(p.b, "main");
    start_workflow_engine(p.app, options);
    p.app.state<wf::WorkflowEngineHandle>()->notify();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !drains.empty(); }));
        EXPECT_EQ(drains[0], 0u);
    }
    const auto queued = p.queue();
    ASSERT_EQ(queued.size(), 3u);
    for (const auto& run : queued) EXPECT_EQ(run.attempts, 0u);
    EXPECT_EQ(p.call("unlock_vault", json{{"passphrase", PASSPHRASE}}.dump()), "null");
    ASSERT_TRUE(stream.wait_for(R"("run_id":")" + queued[2].run_id + R"(","workflow_name":"Notice","session_id":"S1","step_index":1)"))
        << stream.text();
    const auto text = stream.text();
    EXPECT_EQ(count_of(text, R"("status":"running")"), 3u);
    EXPECT_EQ(count_of(text, R"("status":"ok")"), 3u);
    // running, closing, running, closing...: no run starts before the previous one closed.
    std::vector<std::string> order;
    for (auto at = text.find(R"("status":")"); at != std::string::npos; at = text.find(R"("status":")", at + 1))
        order.push_back(text.substr(at + 10, text.find('"', at + 10) - at - 10));
    EXPECT_EQ(order, (std::vector<std::string>{"running", "ok", "running", "ok", "running", "ok"}));
    EXPECT_EQ(p.server.request_count(), 3u);
}

// A failed finalize cascade hands the session over with finalize_failed, as the program and as the
// command runner (no engine) do; a damaged workflows.json is logged and queues nothing.
TEST(ProgramWorkflows, AFailedFinalizeQueuesItsRunsOrLogsWhyNot) {
    for (const bool with_engine : {false, true}) {
        test::ShellApp s;
        auto calls = std::make_shared<app_core_test::FakeCalls>();
        auto services = app_core_test::failing_transcription_services(calls, "engine fell over");
        app_core::commands::pipeline::set_services(*s.state, std::make_shared<app_core::commands::pipeline::Services>(services));
        if (with_engine) start_workflow_engine(s.app);
        app_core_test::make_session(s.profile(), "S1");
        ASSERT_TRUE(wf::upsert_workflow(s.profile(), send_workflow("On failure", WorkflowTrigger::finalize_failed, {records::action::PushIntegration{"x"}})));
        ASSERT_TRUE(wf::upsert_workflow(s.profile(), send_workflow("On finalize", WorkflowTrigger::finalized, {records::action::PushIntegration{"x"}})));

        const auto answer = s.run("recording_finalize_and_summarize", R"({"req":{"session_id":"S1"}})");
        EXPECT_NE(answer.find("engine fell over"), std::string::npos) << answer;
        auto queued = wf::load_queue(s.profile());
        ASSERT_TRUE(queued);
        ASSERT_EQ(queued->runs.size(), 1u) << with_engine;
        EXPECT_EQ(queued->runs[0].trigger, WorkflowTrigger::finalize_failed);
        EXPECT_EQ(queued->runs[0].workflow_name, "On failure");
        EXPECT_EQ(queued->runs[0].attempts, 0u) << "the vault is locked";

        testing_support::LogLines log;
        s.home.root.write("profile/workflows.json", "{ not json");
        (void)s.run("recording_finalize_and_summarize", R"({"req":{"session_id":"S1"}})");
        EXPECT_EQ(log.matching("WARN tamsu_app workflow dispatch (FinalizeFailed): config: parse workflows.json: ").size(), 1u)
            << testing::PrintToString(log.matching("workflow"));
        EXPECT_EQ(wf::load_queue(s.profile())->runs.size(), 1u);
        EXPECT_TRUE(app_core::commands::finalize::wait_background_runs(std::chrono::seconds(60)));
        app_core::commands::finalize::join_background_mixdowns();
    }
}

// The listener: only "finalized" hands over; a session without a manifest is logged; other kinds and
// payloads that do not parse do nothing.
TEST(ProgramWorkflows, TheListenerHandsOverFinalizedSessionsOnly) {
    test::ShellApp s;
    start_workflow_engine(s.app);
    app_core_test::make_session(s.profile(), "S1");
    ASSERT_TRUE(wf::upsert_workflow(s.profile(), send_workflow("Send", WorkflowTrigger::finalized, {records::action::PushIntegration{"x"}})));
    testing_support::LogLines log;
    for (const char* payload : {R"({"kind":"updated","session_id":"S1"})", R"({"kind":"finalized","session_id":"broken"})",
                                R"({"kind":"finalized"})", "not json", R"({"kind":"finalized","session_id":"S1"})"})
        (void)s.app.bus().emit(std::string(LIBRARY_CHANGED_EVENT), payload);
    const auto runs = wf::load_queue(s.profile())->runs;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].session_id, "S1");
    EXPECT_EQ(runs[0].trigger, WorkflowTrigger::finalized);
    EXPECT_EQ(log.matching("WARN tamsu_app workflow snapshot (finalized broken): config: snapshot broken: ").size(), 1u)
        << testing::PrintToString(log.matching("workflow"));
}

}  // namespace
}  // namespace tamsu_app
