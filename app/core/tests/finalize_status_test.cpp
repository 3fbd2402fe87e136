/*
 * Fixes the exact form of the small JSON files that finalize keeps in a session folder, and the
 * behavior of the helpers around them. Writers are compared byte for byte, readers are run over
 * tables of good and bad texts. The two readers treat bad input differently: a status becomes
 * absent, while a recovery record falls back to its defaults. The keepalive tests share one folder
 * with a worker thread that is ended by a stop followed by a join. The stage tests join the parts,
 * as advance_stage logs, writes the status and then calls the sink, which reads the file back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "app_core/commands/finalize/stages.hpp"
#include "app_core/commands/finalize/status_files.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fin = app_core::commands::finalize;
using fin::FinalizeRecovery;
using fin::FinalizeStatus;

// The key order is fixed, and an absent message or reason is left out instead of being written as
// null. Floats take their short form, so 0.05f gives 0.05 and not the digits of its nearest
// double, and a whole number keeps its ".0".
TEST(FinalizeStatusFile, WriterFormsAreByteExact) {
    EXPECT_EQ(fin::encode_status({"finalizing", 0.05f, "retrying", 1700000000}),
              R"({"stage":"finalizing","progress":0.05,"message":"retrying","updated_at_unix":1700000000})");
    EXPECT_EQ(fin::encode_status({"echo-cancelling", 0.1f, std::nullopt, 1700000000}),
              R"({"stage":"echo-cancelling","progress":0.1,"updated_at_unix":1700000000})");
    EXPECT_EQ(fin::encode_status({"done", 1.0f, std::nullopt, 5}), R"({"stage":"done","progress":1.0,"updated_at_unix":5})");
    // JSON has no NaN, so null is written. The reader refuses null for progress, which makes such
    // a status count as absent.
    EXPECT_EQ(fin::encode_status({"x", std::nanf(""), std::nullopt, 0}), R"({"stage":"x","progress":null,"updated_at_unix":0})");
    EXPECT_EQ(fin::encode_status({"e", 0.15f, "a\"b\\c\nd\x01 é", 0}),
              R"({"stage":"e","progress":0.15,"message":"a\"b\\c\nd\u0001 é","updated_at_unix":0})");
    EXPECT_EQ(fin::encode_recovery({1, false, std::nullopt, 1700000000}), R"({"attempts":1,"failed":false,"updated_at_unix":1700000000})");
    EXPECT_EQ(fin::encode_recovery({3, true, "We couldn't finish processing this recording.", 1700000000}),
              R"({"attempts":3,"failed":true,"reason":"We couldn't finish processing this recording.","updated_at_unix":1700000000})");
}

// Key order, surrounding whitespace and unknown keys do not matter, an integer passes as progress,
// and a null message equals none. A missing or repeated key, a wrong type, a negative or
// fractional time, text after the object or a cut-off object makes the whole status absent; no
// half-read status is returned.
TEST(FinalizeStatusFile, ReaderTable) {
    struct Case {
        const char* text;
        std::optional<FinalizeStatus> want;
    };
    const std::vector<Case> cases{
        {R"({"stage":"done","progress":1,"updated_at_unix":5})", FinalizeStatus{"done", 1.0f, std::nullopt, 5}},
        {" \n{\"updated_at_unix\":5,\"progress\":0.6,\"stage\":\"deduping\"}\t ", FinalizeStatus{"deduping", 0.6f, std::nullopt, 5}},
        {R"({"stage":"a","progress":0.5,"message":null,"updated_at_unix":1})", FinalizeStatus{"a", 0.5f, std::nullopt, 1}},
        {R"({"stage":"a","progress":0.5,"message":"m","updated_at_unix":1,"extra":{"k":[1,2]}})", FinalizeStatus{"a", 0.5f, "m", 1}},
        {R"({"stage":"a","progress":0.5})", std::nullopt},
        {R"({"stage":"a","progress":0.5,"message":5,"updated_at_unix":1})", std::nullopt},
        {R"({"stage":"a","progress":null,"updated_at_unix":1})", std::nullopt},
        {R"({"stage":"a","progress":0.5,"updated_at_unix":-1})", std::nullopt},
        {R"({"stage":"a","progress":0.5,"updated_at_unix":1.5})", std::nullopt},
        {R"({"stage":"a","stage":"b","progress":0.5,"updated_at_unix":1})", std::nullopt},
        {R"({"stage":"a","progress":0.5,"updated_at_unix":1} x)", std::nullopt},
        {R"({"stage":"a","progress":0.5,"updated_at_unix":1)", std::nullopt},
        {R"([])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(fin::decode_status(c.text), c.want) << c.text;
}

// Every field may be missing. Any fault drops the whole record: with "attempts":2 and
// "failed":null the result has 0 attempts, not 2. A null is accepted for reason only.
TEST(FinalizeRecoveryFile, ReaderTable) {
    struct Case {
        const char* text;
        FinalizeRecovery want;
    };
    // 4294967295 is the largest value of a 32-bit unsigned integer. One more is refused, where a
    // plain cast would wrap it to 0.
    const std::vector<Case> cases{
        {R"({"attempts":2})", {2, false, std::nullopt, 0}},
        {R"({})", {}},
        {R"({"attempts":3,"failed":true,"reason":"r","updated_at_unix":9,"x":null})", {3, true, "r", 9}},
        {R"({"reason":null,"attempts":4294967295})", {4294967295u, false, std::nullopt, 0}},
        {R"({"attempts":-1})", {}},
        {R"({"attempts":4294967296})", {}},
        {R"({"attempts":"2"})", {}},
        {R"({"attempts":2,"failed":null})", {}},
        {R"({"attempts":2,"attempts":3})", {}},
        {R"({"attempts":2} {})", {}},
        {"not json", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(fin::decode_recovery(c.text), c.want) << c.text;
}

TEST(FinalizeStatusFile, WriteReadAndClear) {
    testing_support::TempDir dir;
    // A folder without the file reads as no status, and that is no error.
    EXPECT_FALSE(fin::read_finalize_status(dir.path()));
    fin::write_finalize_status(dir.path(), "transcribing", 0.15f, std::nullopt);
    auto s = fin::read_finalize_status(dir.path());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->stage, "transcribing");
    EXPECT_FALSE(s->message);
    // The bound lies in November 2023, so it tells a real clock in seconds from a zero or an unset
    // field.
    EXPECT_GT(s->updated_at_unix, 1700000000u);
    EXPECT_EQ(testing_support::read_file(dir / "finalize.status.json").find("message"), std::string::npos);

    fin::write_finalize_status(dir.path(), "x", std::numeric_limits<float>::infinity(), "m");
    EXPECT_FALSE(fin::read_finalize_status(dir.path())) << "a non-finite progress is written as null and reads as absent";

    // A missing recovery file equals a fresh record with no attempts, so callers need no separate
    // case for it.
    EXPECT_EQ(fin::read_finalize_recovery(dir.path()), FinalizeRecovery{});
    fin::write_finalize_recovery(dir.path(), {2, true, "gave up", 7});
    EXPECT_EQ(fin::read_finalize_recovery(dir.path()), (FinalizeRecovery{2, true, "gave up", 7}));
    fin::clear_finalize_recovery(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir / "finalize.recovery.json"));
    fin::clear_finalize_recovery(dir.path());  // nothing there: nothing reported
}

// The parent folder does not exist, so the write fails. The function returns nothing, and the log
// line is the one trace of the failure; a run is not stopped by a status that could not be saved.
TEST(FinalizeStatusFile, FailedWriteIsLoggedAndDropped) {
    testing_support::TempDir dir;
    testing_support::LogLines log;
    fin::write_finalize_status(dir / "missing", "a", 0.1f, std::nullopt);
    EXPECT_EQ(log.matching("finalize status sidecar write failed for").size(), 1u);
}

// The keepalive renews the time stamp of a long transcribing stage so that it does not look stale,
// and it must leave the status of any other stage alone.
TEST(FinalizeKeepalive, RefreshesOnlyATranscribingStatusAndStopsAtOnce) {
    testing_support::TempDir dir;
    // The old time stamp is 1, so any refresh from the clock shows as a larger value.
    dir.write("finalize.status.json", R"({"stage":"transcribing","progress":0.3,"message":"m","updated_at_unix":1})");
    fin::StopSignal stop;
    std::thread t([&] { fin::status_keepalive(dir.path(), stop, std::chrono::milliseconds(1)); });
    // Polls for at most 5000 rounds of 2 ms and leaves early at the first refresh.
    for (int i = 0; i < 5000; ++i) {
        auto s = fin::read_finalize_status(dir.path());
        if (s && s->updated_at_unix > 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // After the join nothing writes to the file any more, so the read below sees its final state.
    // It also has to come before the ASSERT, because a joinable thread must not be destroyed.
    stop.stop();
    t.join();
    auto s = fin::read_finalize_status(dir.path());
    ASSERT_TRUE(s);
    // The expected value borrows the time stamp just read, so this line checks that stage,
    // progress and message survive a refresh. The time is checked on its own below.
    EXPECT_EQ(*s, (FinalizeStatus{"transcribing", 0.3f, "m", s->updated_at_unix}));
    EXPECT_GT(s->updated_at_unix, 1u);

    // The bytes are compared, not the decoded status, so even a rewrite that changed nothing but
    // the time would be noticed.
    const std::string moved_on = R"({"stage":"deduping","progress":0.6,"updated_at_unix":1})";
    dir.write("finalize.status.json", moved_on);
    fin::StopSignal stop2;
    std::thread t2([&] { fin::status_keepalive(dir.path(), stop2, std::chrono::milliseconds(1)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // > 30 ticks; the file must stay as it is
    stop2.stop();
    t2.join();
    EXPECT_EQ(testing_support::read_file(dir / "finalize.status.json"), moved_on);

    // A stop set mid-period ends the wait at once: with a one-minute tick the join would hang otherwise.
    fin::StopSignal stop3;
    const auto start = std::chrono::steady_clock::now();
    std::thread t3([&] { fin::status_keepalive(dir.path(), stop3, std::chrono::minutes(1)); });
    // The stop may come before the thread has reached its wait, so the signal has to be remembered
    // and not merely wake a waiter.
    stop3.stop();
    t3.join();
    // Half of the one-minute tick: enough for a slow machine, and still too short for a wait that
    // ran its full period.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The returned time is the start of the new stage and is passed to the next call, which uses it to
// log how long the previous stage took.
TEST(FinalizeStages, AdvanceStageLogsWritesThenCallsSink) {
    testing_support::TempDir dir;
    testing_support::LogLines log(logging::Level::Info);
    std::vector<std::pair<fin::FinalizeProgress, std::optional<fin::FinalizeStatus>>> seen;
    // Reads the file inside the call, so the order of write and report can be checked afterwards.
    fin::ProgressSink sink = [&](fin::FinalizeProgress p) { seen.push_back({p, fin::read_finalize_status(dir.path())}); };
    auto t = fin::advance_stage(sink, dir.path(), std::chrono::steady_clock::now(), std::nullopt, "finalizing", 0.05f, "closing session");
    fin::advance_stage(sink, dir.path(), t, "finalizing", "echo-cancelling", 0.10f, "removing speaker bleed");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first, (fin::FinalizeProgress{"echo-cancelling", 0.10f, "removing speaker bleed"}));
    ASSERT_TRUE(seen[1].second) << "the status file is written before the sink is called";
    EXPECT_EQ(seen[1].second->stage, "echo-cancelling");
    const auto lines = log.matching("finalize stage");
    // Three lines for two calls: the first names no previous stage and logs only a start, the
    // second logs the duration of finalizing and then the start of echo-cancelling.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "INFO app_core::commands::finalize finalize stage finalizing starting (progress 0.05)");
    EXPECT_TRUE(lines[1].starts_with("INFO app_core::commands::finalize finalize stage finalizing took 0.0s"));
    EXPECT_EQ(lines[2], "INFO app_core::commands::finalize finalize stage echo-cancelling starting (progress 0.10)");

    testing_support::TempDir other;
    // Without a folder there is no status to write, and the sink is still called.
    fin::advance_stage(sink, std::nullopt, t, std::nullopt, "deduping", 0.6f, std::nullopt);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(other / "finalize.status.json"));
}

// The progress payload names its message even when it is null. The outcome is told apart by its
// status field: needs_labels carries the clusters and completed the summary, which is null when
// there is none.
TEST(FinalizeStages, PayloadAndOutcomeForms) {
    EXPECT_EQ(fin::progress_payload({"deduping", 0.6f, std::nullopt}), R"({"stage":"deduping","progress":0.6,"message":null})");
    EXPECT_EQ(fin::progress_payload({"awaiting-labels", 0.75f, "[2,7]"}), R"({"stage":"awaiting-labels","progress":0.75,"message":"[2,7]"})");
    EXPECT_EQ(fin::outcome_json(fin::NeedsLabels{{2, 7}}), R"({"status":"needs_labels","clusters":[2,7]})");
    EXPECT_EQ(fin::outcome_json(fin::Completed{}), R"({"status":"completed","summary":null})");
}

// Only session_id is required, and unknown keys are ignored.
TEST(FinalizeStages, RequestReader) {
    auto plain = fin::FinalizeRequest::deserialize(nlohmann::json::parse(R"({"session_id":"S"})"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->summary_provider);
    EXPECT_FALSE(plain->model);
    EXPECT_FALSE(plain->skip_label_gate);
    // A null provider counts as not given. The same null for skip_label_gate is refused in the
    // list below, so a caller has to leave that key out or send a boolean.
    auto skip = fin::FinalizeRequest::deserialize(
        nlohmann::json::parse(R"({"session_id":"S","skip_label_gate":true,"summary_provider":null,"extra":1})"));
    ASSERT_TRUE(skip);
    EXPECT_TRUE(skip->skip_label_gate);
    auto kind = fin::FinalizeRequest::deserialize(nlohmann::json::parse(R"({"session_id":"S","summary_provider":"ollama","model":"m"})"));
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->summary_provider, records::ProviderKind::ollama);
    EXPECT_EQ(kind->model, "m");
    // One fault per entry: no session id, an id that is no string, a null gate flag, an unknown
    // provider and a model that is no string.
    for (const char* bad : {R"({"skip_label_gate":true})", R"({"session_id":5})", R"({"session_id":"S","skip_label_gate":null})",
                            R"({"session_id":"S","summary_provider":"nobody"})", R"({"session_id":"S","model":3})"})
        EXPECT_FALSE(fin::FinalizeRequest::deserialize(nlohmann::json::parse(bad))) << bad;
}

}  // namespace
