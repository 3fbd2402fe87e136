// The finalize commands through the dispatcher: the per-session progress event of the two sinks,
// "library:changed" around them, the status as read, the retry's answer and status, and the start-up
// sweep deferred by a locked vault to the first unlock.
#include <gtest/gtest.h>

#include <future>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/finalize/commands.hpp"
#include "app_core/commands/finalize/sweep.hpp"
#include "app_core/machine.hpp"
#include "records/manifest_store.hpp"
#include "support/finalize_fixture.hpp"
#include "support/shell_app.hpp"
#include "syncsafe/syncsafe.hpp"
#include "tamsu_app/setup.hpp"
#include "testing/log_lines.hpp"

namespace {

namespace fin = app_core::commands::finalize;
namespace fs = std::filesystem;
using nlohmann::json;
using Events = std::vector<std::pair<std::string, std::string>>;

// The session id is part of the event name, so progress sent for any other session would not match
// this and would fall out of the filtered list.
const std::string PROGRESS = "tamsu://session/S1/progress";
const std::string LIBRARY = "library:changed";

// Each case gets its own app, profile and session folder S1. Members are built in the order
// declared, and the later ones need the earlier: the faked services take `calls`, and the session
// folder goes into the profile that `s` owns.
struct Finalize : ::testing::Test {
    tamsu_app::test::ShellApp s;
    std::shared_ptr<app_core_test::FakeCalls> calls = std::make_shared<app_core_test::FakeCalls>();
    app_core::commands::pipeline::Services services = app_core_test::fake_services(calls);
    fs::path dir = app_core_test::make_session(s.profile(), "S1");

    // Hands the app a copy of `services`, so a case must make its changes to the member first; a
    // change made after this call would not reach the commands.
    void use_services() { app_core::commands::pipeline::set_services(*s.state, std::make_shared<app_core::commands::pipeline::Services>(services)); }
    // gtest runs this before the members are destroyed, so background work left by a case ends
    // while the app and its folder still exist. The wait is bounded, and running out of time fails
    // the case.
    void TearDown() override {
        EXPECT_TRUE(fin::wait_background_runs(std::chrono::seconds(60)));
        fin::join_background_mixdowns();
    }
    // Keeps both kinds of event in one list in the order they were sent, since the cases check by
    // index how library changes fall between the progress steps.
    Events finalize_events() const {
        Events out;
        for (auto& e : s.events())
            if (e.first == PROGRESS || e.first == LIBRARY) out.push_back(e);
        return out;
    }
};

TEST_F(Finalize, FullCascadeAnnouncesSummarizingAndEndsFinalized) {
    use_services();
    const std::string answer = s.run("recording_finalize_and_summarize", R"({"req":{"session_id":"S1"}})");
    EXPECT_TRUE(answer.starts_with(R"({"status":"completed","summary":{)")) << answer;
    const Events got = finalize_events();
    // An ASSERT, because the lines below index up to got[9] and a shorter list would be read past
    // its end.
    ASSERT_EQ(got.size(), 10u);
    // Payloads are compared as text, so key order and number form count too. The progress must be
    // written in its short form: the float 0.05 widened to a double would print as
    // 0.05000000074505806.
    EXPECT_EQ(got[0], (std::pair<std::string, std::string>{PROGRESS, R"({"stage":"finalizing","progress":0.05,"message":"closing session"})"}));
    EXPECT_EQ(got[2].second, R"({"stage":"transcribing","progress":0.15,"message":null})");
    EXPECT_EQ(got[4], (std::pair<std::string, std::string>{LIBRARY, R"({"kind":"updated","session_id":"S1"})"}));
    EXPECT_EQ(got[5].second, R"({"stage":"summarizing","progress":0.8,"message":null})");
    EXPECT_EQ(got[8].second, R"({"stage":"done","progress":1.0,"message":null})");
    EXPECT_EQ(got[9], (std::pair<std::string, std::string>{LIBRARY, R"({"kind":"finalized","session_id":"S1"})"}));
}

TEST_F(Finalize, ResumeReportsOnlyProgressUntilFinalized) {
    use_services();
    // The unknown key `extra` does not get the request refused.
    EXPECT_TRUE(s.run("recording_resume_finalize", R"({"req":{"session_id":"S1","skip_label_gate":true,"extra":1}})").starts_with(
        R"({"status":"completed")"));
    const Events got = finalize_events();
    // Six events against the ten of a full cascade: a resume starts at 0.7 and goes straight on to
    // summarizing, with no transcribing step between.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].second, R"({"stage":"finalizing","progress":0.7,"message":"resuming"})");
    EXPECT_EQ(got[1].second, R"({"stage":"summarizing","progress":0.8,"message":null})");
    EXPECT_EQ(got[5], (std::pair<std::string, std::string>{LIBRARY, R"({"kind":"finalized","session_id":"S1"})"}));
    EXPECT_EQ(s.run("recording_resume_finalize", R"({"req":{"skip_label_gate":true}})"),
              R"(error: "invalid args `req` for command `recording_resume_finalize`: missing field `session_id`")");
}

// The request keeps its own reader's refusals, and every key its described shape names is one that
// reader reads: a value of the wrong type under it is refused by name.
TEST_F(Finalize, RequestRefusalsAndTheKeysItsShapeNames) {
    // The request is pasted in as raw JSON text, so that a case can also pass something that is no
    // object, such as 5.
    const auto refusal = [&](const std::string& req) {
        return s.run("recording_finalize_and_summarize", R"({"req":)" + req + "}");
    };
    const std::string prefix = R"(error: "invalid args `req` for command `recording_finalize_and_summarize`: )";
    // Each reason is followed by the closing quote and bracket of the answer, so the whole text is
    // compared. An optional key may be left out, but null under skip_label_gate is refused like
    // any other wrong type.
    const struct {
        std::string req, reason;
    } cases[] = {
        {"5", "invalid type: expected struct FinalizeRequest"},
        {R"({"session_id":4})", "invalid type for `session_id`: expected a string"},
        {R"({"session_id":"S1","skip_label_gate":null})", "invalid type for `skip_label_gate`: expected a boolean"},
        {R"({"session_id":"S1","summary_provider":"mistral"})", "unknown provider `mistral`"},
        {R"({"session_id":"S1","summary_provider":3})", "invalid type for `summary_provider`: expected a provider id"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.req), prefix + c.reason + R"(")") << c.req;

    const auto shape = tamsu_app::command_args_shape(*tamsu_app::find_command("recording_finalize_and_summarize"));
    ASSERT_EQ(shape["fields"].size(), 1u);
    const auto& fields = shape["fields"][0]["shape"]["fields"];
    ASSERT_EQ(fields.size(), 4u);
    for (const auto& f : fields) {
        const std::string key = f["key"];
        json req = {{"session_id", "S1"}};
        // None of the four keys takes an array. For session_id this overwrites the valid "S1", for
        // the others it is added beside it, so the refusal must name exactly the key under test. A
        // key that the reader ignored would bring no such refusal.
        req[key] = json::array();
        EXPECT_NE(refusal(req.dump()).find("for `" + key + "`"), std::string::npos) << key;
        EXPECT_EQ(f["optional"], key != "session_id") << key;
    }
}

TEST_F(Finalize, StatusRecoveryAndCompleteMark) {
    fin::write_finalize_status(dir, "transcribing", 0.3f, "transcribed 1/2 chunks");
    const auto stored = fin::read_finalize_status(dir);
    // Compared with the status read straight from the folder, so the time stamp needs no fixed
    // clock.
    EXPECT_EQ(s.run("read_finalize_status", R"({"sessionId":"S1"})"), fin::encode_status(*stored));
    // Without a recovery record the answer is a zeroed one, whereas a session without a status
    // answers null.
    EXPECT_EQ(s.run("finalize_recovery", R"({"sessionId":"S1"})"), R"({"attempts":0,"failed":false,"updated_at_unix":0})");
    EXPECT_EQ(s.run("read_finalize_status", R"({"sessionId":"none"})"), "null");

    EXPECT_EQ(s.run("mark_session_complete", R"({"sessionId":"S1"})"), "null");
    // The done status is expected to carry the earlier status's time. Its message key is left out
    // altogether, while a progress event writes it as null.
    EXPECT_EQ(s.run("read_finalize_status", R"({"sessionId":"S1"})"),
              R"({"stage":"done","progress":1.0,"updated_at_unix":)" + std::to_string(stored->updated_at_unix) + "}");
    // Marking a session that has no folder still answers null and still sends its event, as the
    // list below shows.
    EXPECT_EQ(s.run("mark_session_complete", R"({"sessionId":"none"})"), "null");
    EXPECT_EQ(s.payloads_of(LIBRARY), (std::vector<std::string>{R"({"kind":"finalized","session_id":"S1"})",
                                                                 R"({"kind":"finalized","session_id":"none"})"}));
}

// A retry beside a running cascade answers null with its status written, and its background run
// meets the cascade's guard instead of starting a second cascade over the folder.
TEST_F(Finalize, RetryBesideARunningCascadeOnlyWritesItsStatus) {
    testing_support::LogLines log;
    app_core_test::HeldSummary held;
    // Must come before use_services, which copies the services as they are at that moment.
    held.install(services);
    use_services();
    // A record with two attempts already counted; the retry has to remove its file.
    fin::write_finalize_recovery(dir, {2, false, std::nullopt, 9});
    auto cascade = s.start("recording_finalize_and_summarize", R"({"req":{"session_id":"S1"}})");
    // The cascade must be inside its summary step, and so hold its guard, before the retry starts.
    // Otherwise the retry's run could take the guard first.
    held.wait_entered();
    EXPECT_EQ(s.run("retry_finalize", R"({"sessionId":"S1"})"), "null");
    // The held cascade writes nothing meanwhile, so what is read here is the status that the retry
    // wrote.
    const auto status = fin::read_finalize_status(dir);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->stage, "finalizing");
    EXPECT_EQ(status->progress, 0.05f);
    EXPECT_EQ(status->message, "retrying");
    EXPECT_FALSE(fs::exists(dir / "finalize.recovery.json"));
    // Waited for before the cascade is let go: once that had ended, the guard would be free and
    // the retry's run could start a cascade of its own.
    ASSERT_TRUE(log.wait_for("orphan recovery: in-app finalize failed for S1: config: finalize already running for S1"));
    held.let_go();
    EXPECT_EQ(cascade.wait(), R"({"status":"completed","summary":null})");
}

TEST(FinalizeSweep, LockedStartDefersTheSweepToTheFirstUnlock) {
    tamsu_app::test::ShellApp s;
    testing_support::LogLines log;
    auto calls = std::make_shared<app_core_test::FakeCalls>();
    app_core::commands::pipeline::set_services(*s.state, std::make_shared<app_core::commands::pipeline::Services>(app_core_test::fake_services(calls)));
    const fs::path dir = app_core_test::make_session(s.profile(), "orphan", 1, 2);
    // The start time is taken back an hour from the program's own clock, so the session has the
    // same age whenever the test runs.
    ASSERT_TRUE(records::update_manifest(dir, [](records::SessionManifest& m) { m.created_at_unix_seconds = static_cast<std::int64_t>(app_core::machine::unix_now()) - 3600; }));
    const std::string passphrase = json{{"passphrase", "correct horse battery staple 9!"}}.dump();
    ASSERT_EQ(s.run("init_vault", passphrase), "null");
    ASSERT_EQ(s.run("lock_vault"), "null");

    // The call names no app, so what it resets is shared by the process; an earlier test could
    // already have used up the start-up sweep.
    fin::rearm_startup_sweep_for_tests();
    tamsu_app::setup(s.app, tamsu_app::SetupOptions{s.home.root.path()});
    EXPECT_TRUE(log.contains("INFO tamsu_app orphan recovery + integrity sweep deferred until the vault is unlocked"));
    // Without this wait, a sweep that had wrongly started might not have logged yet, and the check
    // for no line would pass too early.
    ASSERT_TRUE(fin::wait_background_runs(std::chrono::seconds(60)));
    EXPECT_TRUE(log.matching("session(s) to finalize in-app").empty());

    ASSERT_EQ(s.run("unlock_vault", passphrase), "null");
    ASSERT_EQ(s.run("lock_vault"), "null");
    // The second unlock is there to show that the deferred sweep is used up by the first: the line
    // must be logged once, not twice.
    ASSERT_EQ(s.run("unlock_vault", passphrase), "null");
    ASSERT_TRUE(fin::wait_background_runs(std::chrono::seconds(60)));
    fin::join_background_mixdowns();
    EXPECT_EQ(log.matching("orphan recovery: 1 session(s) to finalize in-app").size(), 1u);
    EXPECT_TRUE(records::load_manifest(dir)->finalized_at_unix_seconds);
}

}  // namespace
