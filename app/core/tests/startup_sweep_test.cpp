// The start-up sweep on a virtual clock and a memory seam: which interrupted sessions are taken,
// skipped or given up, the attempt bookkeeping, the integrity pass over finalized sessions, and the
// once-per-process start.
#include <gtest/gtest.h>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/finalize/sweep.hpp"
#include "recording/recorder/heartbeat.hpp"
#include "records/manifest_store.hpp"
#include "support/finalize_context_test.hpp"
#include "support/finalize_fixture.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fin = app_core::commands::finalize;
namespace fs = std::filesystem;
using Events = std::vector<std::string>;

// Fixed, so an age lands exactly on a limit and the expected JSON can spell out the time stamp.
constexpr std::uint64_t NOW = 1800000000;

class Sweep : public app_core_test::FinalizeContextTest {
protected:
    // Guards events, because a sweep started in the background can publish while the test thread
    // reads.
    std::mutex mutex;
    Events events;
    // Read through the lambda at call time, so a test can change it after construction. 4096 MiB
    // is enough for the general give-up reason.
    std::optional<std::uint64_t> memory = 4096ull * 1048576;

    Sweep() {
        services.unix_now = [] { return NOW; };
        services.available_memory = [this] { return memory; };
        bus.listen("library:changed", [this](std::string_view p) {
            std::lock_guard lock(mutex);
            events.emplace_back(p);
        });
    }
    Events library_events() {
        std::lock_guard lock(mutex);
        return events;
    }
    // An unfinalized session created AGE seconds before NOW.
    fs::path session(const std::string& id, std::int64_t age) {
        // The helper's creation time is replaced. A negative age gives a time after NOW, as
        // "future" does with -10.
        const fs::path dir = app_core_test::make_session(profile.path(), id, 1, 2);
        EXPECT_TRUE(records::update_manifest(dir, [&](records::SessionManifest& m) { m.created_at_unix_seconds = static_cast<std::int64_t>(NOW) - age; }));
        return dir;
    }
    void heartbeat(const fs::path& dir, std::uint64_t at) { ASSERT_TRUE(syncsafe::write(dir / "heartbeat", recording::recorder::heartbeat_text(42, at))); }
};

// One scan judges all these sessions together. The accepted ages run from 60 to 2592000 seconds
// (30 days) with both ends included, so each end has a neighbour one second outside it.
TEST_F(Sweep, OrphanScanTakesSkipsAndGivesUp) {
    testing_support::LogLines log;
    session("age-59", 59);
    session("age-60", 60);
    session("age-30d", 2592000);
    session("age-30d-1", 2592001);
    session("future", -10);
    // A beat 899 seconds old still counts as a live recorder and one of 900 does not. A beat ahead
    // of the clock counts as fresh.
    heartbeat(session("beat-899", 3600), NOW - 899);
    heartbeat(session("beat-900", 3600), NOW - 900);
    heartbeat(session("beat-future", 3600), NOW + 50);
    const fs::path silent = session("no-audio", 3600);
    // An old enough session with no audio left is passed over without spending an attempt.
    fs::remove_all(silent / "chunks");
    const fs::path second = session("second", 3600);
    // The values are attempts, failed, reason and update time. One earlier attempt leaves room for
    // another, so the scan takes this session and counts it as attempt 2.
    fin::write_finalize_recovery(second, {1, false, std::nullopt, 7});
    const fs::path failed = session("failed", 3600);
    // Already given up: the scan must leave this record as it is, including the reason and the old
    // time 7.
    fin::write_finalize_recovery(failed, {3, true, "earlier", 7});
    const fs::path spent = session("spent", 3600);
    // Three attempts used but not yet marked as failed, so this scan is the one that gives up.
    fin::write_finalize_recovery(spent, {3, false, std::nullopt, 7});
    const fs::path escaping = session("escaping", 3600);
    ASSERT_TRUE(records::update_manifest(escaping, [](records::SessionManifest& m) {
        // Both paths of each chunk now lead out of the session folder, one into a sibling session
        // and one to an absolute path. The comma keeps both assignments inside the loop body.
        for (auto& c : m.chunks) c.mic_wav_relative = "../age-60/" + c.mic_wav_relative, c.system_wav_relative = "/etc/passwd";
    }));

    auto listed = fin::scan_orphans(ctx());
    // Sorted because the order in which a directory lists its entries is not fixed.
    std::ranges::sort(listed);
    EXPECT_EQ(listed, (std::vector<std::string>{"age-30d", "age-60", "beat-900", "second"}));

    const auto recovery = [&](const std::string& id) { return fin::encode_recovery(fin::read_finalize_recovery(profile / "sessions" / id)); };
    // The scan itself books the attempt, before any finalizing runs: a missing record becomes 1
    // and a stored 1 becomes 2, both stamped with NOW. An empty reason is left out of the JSON.
    EXPECT_EQ(recovery("age-60"), R"({"attempts":1,"failed":false,"updated_at_unix":1800000000})");
    EXPECT_EQ(recovery("second"), R"({"attempts":2,"failed":false,"updated_at_unix":1800000000})");
    EXPECT_TRUE(records::load_manifest(profile / "sessions/age-60")->interrupted);
    // Skipping must leave no trace, neither a recovery file nor the interrupted flag, or a skipped
    // session would lose attempts.
    for (const char* untouched : {"age-59", "age-30d-1", "future", "beat-899", "beat-future", "no-audio", "escaping"}) {
        EXPECT_FALSE(fs::exists(profile / "sessions" / untouched / "finalize.recovery.json")) << untouched;
        EXPECT_FALSE(records::load_manifest(profile / "sessions" / untouched)->interrupted) << untouched;
    }
    EXPECT_EQ(recovery("failed"), R"({"attempts":3,"failed":true,"reason":"earlier","updated_at_unix":7})");
    EXPECT_EQ(recovery("spent"),
              R"({"attempts":3,"failed":true,"reason":"We couldn't finish processing this recording.","updated_at_unix":1800000000})");
    EXPECT_TRUE(log.contains("INFO app_core::commands::finalize orphan recovery: beat-899 heartbeat is 899s old — likely recording "
                             "(possibly on another machine); skipping"));
    // NOW minus a later beat would wrap around in unsigned arithmetic; the reported age is held at
    // 0.
    EXPECT_TRUE(log.contains("INFO app_core::commands::finalize orphan recovery: beat-future heartbeat is 0s old — likely recording "
                             "(possibly on another machine); skipping"));
    EXPECT_TRUE(log.contains("WARN app_core::commands::finalize orphan recovery: giving up on spent after 3 attempts "
                             "(We couldn't finish processing this recording.)"));
    EXPECT_TRUE(log.matching("giving up on failed").empty());
    // Only the fresh give-up is announced. Sessions that were taken or had failed earlier publish
    // nothing during the scan.
    EXPECT_EQ(library_events(), (Events{R"({"kind":"updated","session_id":"spent"})"}));
}

TEST_F(Sweep, GiveUpOnLowMemoryNamesTheFreeMemory) {
    // The extra 5 bytes show that the figure is cut down to whole MiB, giving 1200. Four stored
    // attempts show that a count beyond three also ends in giving up.
    memory = 1200ull * 1048576 + 5;
    fin::write_finalize_recovery(session("spent", 3600), {4, false, std::nullopt, 7});
    EXPECT_TRUE(fin::scan_orphans(ctx()).empty());
    EXPECT_EQ(fin::read_finalize_recovery(profile / "sessions/spent").reason,
              "Your device was low on memory (1200 MB free) — close some apps and try again.");
}

TEST_F(Sweep, IntegrityPassRepairsFinalizedSessionsOnly) {
    testing_support::LogLines log;
    // Both sessions first get the full set of artifacts, so the one file removed later is the only
    // thing to repair.
    for (const char* id : {"whole", "no-md"}) {
        const fs::path dir = app_core_test::make_session(profile.path(), id, 1, 2);
        const auto m = *records::load_manifest(dir);
        const auto text = *app_core_test::fake_transcript(m, "hello").to_json_pretty();
        ASSERT_TRUE(syncsafe::write(dir / "transcript.json", text));
        ASSERT_TRUE(syncsafe::write(dir / "transcript.dedup.json", text));
        ASSERT_TRUE(syncsafe::write(dir / "meeting.opus", "opus"));
        ASSERT_TRUE(syncsafe::write(dir / "transcript.md", "# md\n"));
        // The finalized stamp is what brings a session under this pass; the orphan below never
        // gets one.
        ASSERT_TRUE(records::update_manifest(dir, [](records::SessionManifest& man) { man.finalized_at_unix_seconds = 1700000100; }));
    }
    fs::remove(profile / "sessions/no-md/transcript.md");
    // Unfinalized and missing everything: not the integrity pass's.
    fs::path orphan = app_core_test::make_session(profile.path(), "orphan", 1, 2);
    (void)orphan;

    // Counts repaired sessions or artifacts, here one either way: "whole" needs nothing and the
    // orphan is ignored.
    EXPECT_EQ(fin::integrity_sweep(ctx()), 1u);
    EXPECT_TRUE(fs::exists(profile / "sessions/no-md/transcript.md"));
    EXPECT_EQ(log.matching("integrity: repaired"), (std::vector<std::string>{
                                                       "INFO app_core::commands::integrity integrity: repaired RerenderMd for no-md",
                                                       "INFO app_core::commands::finalize integrity: repaired 1 artifact(s) across 1 session(s)"}));
    EXPECT_EQ(library_events(), (Events{R"({"kind":"updated","session_id":"no-md"})"}));
}

TEST_F(Sweep, SpawnedTwiceSweepsOnceAndFinalizesTheOrphan) {
    testing_support::LogLines log;
    const fs::path dir = session("orphan", 3600);
    // Resets the once-per-process guard, so the test works even if a sweep was already started in
    // this process.
    fin::rearm_startup_sweep_for_tests();
    fin::spawn_startup_sweep(ctx());
    // Dropped by the guard, which is why the "1 session(s)" line appears once below.
    fin::spawn_startup_sweep(ctx());
    // The checks below read files, log lines and events that the background run produces, so they
    // must wait for it to end.
    ASSERT_TRUE(fin::wait_background_runs(std::chrono::seconds(60)));
    EXPECT_EQ(log.matching("orphan recovery: 1 session(s) to finalize in-app").size(), 1u);
    EXPECT_TRUE(log.contains("INFO app_core::commands::finalize orphan recovery: finalized orphan in-app"));
    EXPECT_TRUE(log.contains("INFO app_core::commands::finalize orphan recovery: finished"));
    const auto m = records::load_manifest(dir);
    EXPECT_TRUE(m->finalized_at_unix_seconds);
    // Success undoes the scan's bookkeeping: the interrupted flag is cleared and the recovery file
    // is gone.
    EXPECT_FALSE(m->interrupted);
    EXPECT_FALSE(fs::exists(dir / "finalize.recovery.json"));
    EXPECT_EQ(library_events(), (Events{R"({"kind":"finalized","session_id":"orphan"})"}));
}

}  // namespace
