// The finalize commands' bodies: which "library:changed" follows a cascade, the failure hand-off,
// the status as the interface reads it, the background retry and its in-flight rule, the manual
// mark and the progress event.
#include <gtest/gtest.h>

#include <future>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/finalize/commands.hpp"
#include "app_core/commands/finalize/orphans.hpp"
#include "records/manifest_store.hpp"
#include "support/finalize_context_test.hpp"
#include "support/finalize_fixture.hpp"
#include "support/scoped_wiring.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fin = app_core::commands::finalize;
namespace fs = std::filesystem;
using app_core_test::FakeCalls;
using Events = std::vector<std::pair<std::string, std::string>>;

// Records what the commands send out: bus events in events and workflow hand-offs in hand_offs.
// The mutex guards both lists, because a retry runs in the background and its callbacks can arrive
// on another thread. The lists and the mutex are declared before seen_hand_offs, so they exist
// before the hook that uses them and outlive it.
class FinalizeCommands : public app_core_test::FinalizeContextTest {
protected:
    fs::path dir = app_core_test::make_session(profile.path(), "S1");
    std::mutex mutex;
    Events events;
    std::vector<std::string> hand_offs;
    // Puts a recorder in place of the real hand-off. An entry is the trigger's variant name, a
    // space and the session id, for example "FinalizeFailed S1".
    app_core_test::ScopedWiring seen_hand_offs{[this](app_core::wiring::Wiring& w) {
        w.workflow_hand_off = [this](app_core::state::AppState&, records::WorkflowTrigger trigger, const app_core::sessions::WorkflowSnapshot& snapshot) {
            std::lock_guard lock(mutex);
            hand_offs.push_back(std::string(records::variant_name(trigger)) + " " + snapshot.session_id);
        };
    }};

    // Subscribes before any test body runs, so no early event is missed. The lambda keeps name as
    // a plain pointer, which stays valid because it points to a string literal.
    FinalizeCommands() {
        for (const char* name : {"library:changed", "tamsu://session/S1/progress"})
            bus.listen(name, [this, name](std::string_view payload) {
                std::lock_guard lock(mutex);
                events.emplace_back(name, std::string(payload));
            });
    }
    // Returns a filtered copy made under the lock, so a test can compare it while background work
    // goes on. Progress events are left out, which lets the tests state the full list of library
    // changes.
    Events library_events() {
        std::lock_guard lock(mutex);
        Events out;
        for (auto& e : events)
            if (e.first == "library:changed") out.push_back(e);
        return out;
    }
    // Everything but the session id keeps its default, so the label gate is active.
    static fin::FinalizeRequest request() {
        fin::FinalizeRequest r;
        r.session_id = "S1";
        return r;
    }
};

// Compared as text, so the key order and the absence of spaces are part of what the tests fix.
const std::string UPDATED = R"({"kind":"updated","session_id":"S1"})";
const std::string FINALIZED = R"({"kind":"finalized","session_id":"S1"})";

// A run that pauses for labels has no finalize time yet and is announced as updated. The resume
// stamps the manifest, and the same session is then announced as finalized. A pause is no failure,
// so no hand-off is made.
TEST_F(FinalizeCommands, LabelGateAnswersUpdatedThenResumeFinalizes) {
    services.unlabeled_clusters = [](app_core::state::AppState&, const std::string&)
        -> std::expected<std::vector<std::uint32_t>, app_core::error::AppError> { return std::vector<std::uint32_t>{0, 2}; };
    auto c = ctx();
    auto paused = fin::finalize_and_summarize(c, request(), fin::discard_progress);
    ASSERT_TRUE(paused) << paused.error().message();
    EXPECT_EQ(fin::outcome_json(*paused), R"({"status":"needs_labels","clusters":[0,2]})");
    EXPECT_EQ(library_events(), (Events{{"library:changed", UPDATED}}));

    auto resumed = fin::resume_finalize(c, request(), fin::discard_progress);
    ASSERT_TRUE(resumed) << resumed.error().message();
    EXPECT_TRUE(std::holds_alternative<fin::Completed>(*resumed));
    EXPECT_EQ(library_events(), (Events{{"library:changed", UPDATED}, {"library:changed", FINALIZED}}));
    EXPECT_TRUE(hand_offs.empty());
}

// A failing run still leaves its mark on the session, since the status turns to an error.
// Listeners therefore get an updated event, the workflow gets one FinalizeFailed, and the caller
// gets the cascade's own error.
TEST_F(FinalizeCommands, FailingCascadeAnswersItsErrorAfterUpdatedAndTheHandOff) {
    services.transcribe_chunks = [](const providers_local::BatchAsrEngine&, const fs::path&, std::string_view, const std::optional<std::string>&,
                                    const app_core::commands::pipeline::ChunkProgress&)
        -> std::expected<records::SessionTranscript, providers_http::ProviderHttpError> {
        return std::unexpected(providers_http::ProviderHttpError::message("engine fell over"));
    };
    auto out = fin::finalize_and_summarize(ctx(), request(), fin::discard_progress);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "config: transcribe: provider: engine fell over");
    EXPECT_EQ(library_events(), (Events{{"library:changed", UPDATED}}));
    EXPECT_EQ(hand_offs, (std::vector<std::string>{"FinalizeFailed S1"}));
}

// A completed cascade whose stamp did not take (no manifest left to stamp) is not announced as finalized.
TEST_F(FinalizeCommands, CompletedCascadeWithoutAStampIsOnlyUpdated) {
    // Deleting the manifest inside the summary service places the loss after the steps that need
    // it and before the finalize time would be stamped. The error returned here only makes the
    // summary null; it does not fail the run.
    services.generate_summary = [this](app_core::state::AppState&, app_core::state::VaultState&, const app_core::commands::pipeline::SummaryRequest&)
        -> std::expected<records::SessionSummary, app_core::error::AppError> {
        fs::remove(dir / "manifest.json");
        return std::unexpected(app_core::error::AppError::provider("no summary"));
    };
    auto out = fin::finalize_and_summarize(ctx(), request(), fin::discard_progress);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(fin::outcome_json(*out), R"({"status":"completed","summary":null})");
    EXPECT_EQ(library_events(), (Events{{"library:changed", UPDATED}}));
}

// The first run is held in its summary, so the guard is taken when the second call arrives.
TEST_F(FinalizeCommands, SecondCascadeOfARunningSessionAnswersTheGuardError) {
    // Declared before the future, and so destroyed after it. The future's destructor waits for the
    // run, which uses held until its end.
    app_core_test::HeldSummary held;
    held.install(services);
    auto c = ctx();
    auto first = std::async(std::launch::async, [&] { return fin::finalize_and_summarize(c, request(), fin::discard_progress); });
    held.wait_entered();
    auto second = fin::finalize_and_summarize(c, request(), fin::discard_progress);
    // Let go before the ASSERT: an early return would otherwise wait for a run that nobody
    // releases.
    held.let_go();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "config: finalize already running for S1");
    EXPECT_TRUE(first.get());
}

// retry_finalize returns while its run goes on in the background, so its result can be seen only
// in the log, the files and the events.
TEST_F(FinalizeCommands, RetryInFlightSkipsTheSecondRun) {
    testing_support::LogLines log;
    app_core_test::HeldSummary held;
    held.install(services);
    auto c = ctx();
    // A session already given up after three attempts. A retry that succeeds has to remove this
    // file, as checked at the end.
    fin::write_finalize_recovery(dir, {3, true, "We couldn't finish processing this recording.", 5});
    fin::retry_finalize(c, "S1");
    held.wait_entered();
    fin::retry_finalize(c, "S1");
    // Read while the first run is held in its summary and so past its early stages. The "retrying"
    // status is there because the second call wrote it, although its run is then skipped.
    const auto status = fin::read_finalize_status(dir);
    // The skip is noticed in the background, so the test waits for its log line before letting the
    // first run go. Otherwise the second might start only after the first had ended and would then
    // not be skipped.
    ASSERT_TRUE(log.wait_for("orphan recovery: finalize already in flight for S1; skipping"));
    held.let_go();
    ASSERT_TRUE(fin::wait_background_runs(std::chrono::seconds(60)));
    ASSERT_TRUE(status);
    // The first 58 characters end right after the message. What follows is updated_at_unix, which
    // changes from run to run.
    EXPECT_EQ(fin::encode_status(*status).substr(0, 58), R"({"stage":"finalizing","progress":0.05,"message":"retrying")");
    EXPECT_EQ(log.matching("orphan recovery: finalize already in flight").size(), 1u);
    EXPECT_TRUE(log.contains("INFO app_core::commands::finalize orphan recovery: finalized S1 in-app"));
    EXPECT_FALSE(fs::exists(dir / "finalize.recovery.json"));
    // One event for two calls: the skipped run announces nothing.
    EXPECT_EQ(library_events(), (Events{{"library:changed", FINALIZED}}));
}

// A session without a folder: both warnings, no finalize time, so only "updated" is announced.
TEST_F(FinalizeCommands, OrphanRunOfAMissingSessionIsNotAnnouncedFinalized) {
    testing_support::LogLines log;
    // Loading the session and running the cascade fail one after the other, each with its own
    // warning. The false result does not suppress the event.
    EXPECT_FALSE(fin::finalize_orphan(ctx(), "gone"));
    EXPECT_EQ(log.matching("orphan recovery: session load for gone failed: ").size(), 1u);
    EXPECT_EQ(log.matching("orphan recovery: in-app finalize failed for gone: ").size(), 1u);
    EXPECT_EQ(library_events(), (Events{{"library:changed", R"({"kind":"updated","session_id":"gone"})"}}));
    log.clear();
    // An empty batch starts no run and logs just its closing line. The log is cleared before, so
    // the comparison can cover all of it.
    fin::run_orphan_batch(ctx(), {});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO app_core::commands::finalize orphan recovery: finished"}));
}

// The kind of change is taken from the folder's manifest and not from the fact that the mark was
// requested. For an unknown session the mark must not create a folder, and the kind stays Updated.
TEST_F(FinalizeCommands, MarkSessionCompleteAnnouncesFinalizedOnlyWithAStamp) {
    fin::mark_session_complete(*app, "S1");
    EXPECT_EQ(fin::finalize_change_kind(dir), app_core::library_events::LibraryChangeKind::Finalized);
    EXPECT_TRUE(records::load_manifest(dir)->finalized_at_unix_seconds);
    fin::mark_session_complete(*app, "nothing-here");
    EXPECT_EQ(fin::finalize_change_kind(profile / "sessions/nothing-here"), app_core::library_events::LibraryChangeKind::Updated);
    EXPECT_FALSE(fs::exists(profile / "sessions/nothing-here"));
}

// The view shows a stale status as done when the manifest proves that the session was finalized.
// The time stamp 42 is kept, so the correction changes stage and progress alone.
TEST(FinalizeStatusView, CorrectedByTheManifest) {
    testing_support::TempDir d;
    struct Case {
        std::string stage;
        std::string manifest;  // empty: no manifest.json
        std::string expected;
    };
    // The tail shared by the stored file and by the expected text of every case that must come
    // back unchanged.
    const std::string stored = R"(,"progress":0.15,"updated_at_unix":42})";
    // The correction needs a numeric finalize time and no interrupted flag set to true; a missing
    // flag counts as false. A null or a text is no time, and a manifest with a repeated key is not
    // believed at all. The stages error and awaiting-labels stay even beside a finalize time,
    // because they ask for the user's attention.
    const std::vector<Case> cases{
        {"transcribing", R"({"finalized_at_unix_seconds":1700000000,"interrupted":false})", R"({"stage":"done","progress":1.0,"updated_at_unix":42})"},
        {"transcribing", R"({"finalized_at_unix_seconds":1700000000})", R"({"stage":"done","progress":1.0,"updated_at_unix":42})"},
        {"transcribing", R"({"finalized_at_unix_seconds":1700000000,"interrupted":true})", R"({"stage":"transcribing")" + stored},
        {"transcribing", R"({"finalized_at_unix_seconds":null})", R"({"stage":"transcribing")" + stored},
        {"transcribing", R"({"finalized_at_unix_seconds":"soon"})", R"({"stage":"transcribing")" + stored},
        {"transcribing", R"({"interrupted":false,"interrupted":false,"finalized_at_unix_seconds":1})", R"({"stage":"transcribing")" + stored},
        {"transcribing", "", R"({"stage":"transcribing")" + stored},
        {"error", R"({"finalized_at_unix_seconds":1700000000})", R"({"stage":"error")" + stored},
        {"awaiting-labels", R"({"finalized_at_unix_seconds":1700000000})", R"({"stage":"awaiting-labels")" + stored},
    };
    for (const auto& c : cases) {
        // Starts each case with a new folder. The case without a manifest would otherwise find the
        // one from the case before.
        fs::remove_all(d / "s");
        fs::create_directories(d / "s");
        ASSERT_TRUE(syncsafe::write(d / "s/finalize.status.json", R"({"stage":")" + c.stage + "\"" + stored));
        if (!c.manifest.empty()) {
            ASSERT_TRUE(syncsafe::write(d / "s/manifest.json", c.manifest));
        }
        auto view = app_core::commands::finalize::read_finalize_status_view(d / "s");
        ASSERT_TRUE(view) << c.manifest;
        EXPECT_EQ(fin::encode_status(*view), c.expected) << c.stage << " " << c.manifest;
    }
    EXPECT_FALSE(app_core::commands::finalize::read_finalize_status_view(d / "none"));
}

// Hyphen and underscore are accepted in an event name, a space is not, and the refusal names the
// whole event. The payload writes an absent message as null, while the status file leaves the key
// out.
TEST(ProgressEvent, NameAndPayloadAndRefusedNames) {
    app_core::events::EventBus bus;
    std::vector<std::string> got;
    bus.listen("tamsu://session/S-1_a/progress", [&](std::string_view p) { got.emplace_back(p); });
    EXPECT_EQ(fin::progress_event_name("S-1_a"), "tamsu://session/S-1_a/progress");
    EXPECT_TRUE(fin::emit_progress_payload(bus, fin::progress_event_name("S-1_a"), {"deduping", 0.6f, std::nullopt}));
    EXPECT_EQ(got, (std::vector<std::string>{R"({"stage":"deduping","progress":0.6,"message":null})"}));
    auto refused = fin::emit_progress_payload(bus, "tamsu://session/a b/progress", {"done", 1.0f, std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid event name `tamsu://session/a b/progress`");
}

}  // namespace
