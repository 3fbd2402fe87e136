/*
 * Drives the decision to promote a live transcript to the finished one instead of running the full
 * whisper pass. Helpers build a manifest and JSON lines with chosen timing and text; the tests
 * write these to a temporary folder, call promote_live_transcript and then inspect the returned
 * value, the log lines and transcript.json. Coverage and the share of microphone lines that repeat
 * system text decide the outcome, while missing input is refused without a log line. Chunk
 * offsets, which a promoted result carries, are also tested on their own.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app_core/commands/finalize/promote_gate.hpp"
#include "records/transcript.hpp"
#include "syncsafe/seam.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fin = app_core::commands::finalize;

// One line of the live transcript, with times in milliseconds from the start of the recording.
// Lines are final unless a test says otherwise.
struct Line {
    bool system;
    std::uint32_t start, end;
    std::string text;
    bool final = true;
};

// Text goes into the JSON without escaping, so a test must not pass quotes, backslashes or control
// characters. A line that is not final also gets a different kind.
std::string jsonl(const std::vector<Line>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += fmt::format(R"({{"track":"{}","start_ms":{},"end_ms":{},"text":"{}","final":{},"received_at_unix":0,"kind":"{}"}})"
                           "\n",
                           l.system ? "system" : "mic", l.start, l.end, l.text, l.final, l.final ? "final" : "possiblemissedspeech");
    return out;
}

// Indexes start at 1 and both chunks last equally long, so the default is a recording of 600 s
// with the second chunk starting at 300 s.
records::SessionManifest two_chunks(std::uint64_t seconds = 300) {
    records::SessionManifest m;
    m.session_id = "s1";
    for (std::uint32_t i = 1; i <= 2; ++i) {
        records::ChunkManifest c;
        c.index = i;
        c.duration_seconds = seconds;
        c.mic_wav_relative = fmt::format("chunks/{:04}/mic.wav", i);
        c.system_wav_relative = fmt::format("chunks/{:04}/system.wav", i);
        m.chunks.push_back(c);
    }
    return m;
}

// Mic lines of distinct words spanning [from, to) in 10 s steps.
std::vector<Line> covering(std::uint32_t from_s, std::uint32_t to_s) {
    std::vector<Line> out;
    // The last line is cut at to_s, and t in each word keeps the lines from looking like repeats
    // of one another. For example, covering(0, 250) gives 25 lines, the last from 240 to 250 s.
    for (std::uint32_t t = from_s; t < to_s; t += 10)
        out.push_back({false, t * 1000, std::min(t + 10, to_s) * 1000, fmt::format("line w{} x{} y{} z{}", t, t, t, t)});
    return out;
}

std::vector<std::string> gate_lines(const testing_support::LogLines& log) { return log.matching("app_core::commands::finalize"); }

TEST(PromoteGate, CoverageDecides) {
    struct Case {
        const char* name;
        std::vector<Line> lines;
        bool promoted;
        std::vector<transcript::echo_direction::CoverageGap> gaps;
        std::string last_log;
    };
    auto join = [](std::vector<Line> a, const std::vector<Line>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The hole case has 25 + 34 = 59 lines, and its 10 s gap is not counted. Covered to 280 s, 320
    // s of 600 s are missing and promotion is refused; covered to 310 s, 290 s are missing and the
    // tail is returned as a gap to patch. The last two cases therefore bracket the coverage limit
    // from both sides.
    const std::vector<Case> cases{
        {"a 10 s hole is bridged", join(covering(0, 250), covering(260, 600)), true, {},
         "INFO app_core::commands::finalize finalize: promoted live transcript for s1 (59 final segs, 0 gap(s) to patch) "
         "\u2014 skipped whisper full pass"},
        {"covered to 280 s", covering(0, 280), false, {},
         "INFO app_core::commands::finalize finalize: live transcript too incomplete for s1 (28 final segs, 1 gap(s) totalling "
         "320000ms of 600000ms) \u2014 local whisper full pass"},
        {"covered to 310 s", covering(0, 310), true, {{310000, 600000}},
         "INFO app_core::commands::finalize finalize: promoted live transcript for s1 (31 final segs, 1 gap(s) to patch) "
         "\u2014 skipped whisper full pass"},
    };
    for (const auto& c : cases) {
        testing_support::TempDir dir;
        dir.write("live_transcript.jsonl", jsonl(c.lines));
        // Info level is needed because the promotion and refusal messages compared here are INFO
        // lines.
        testing_support::LogLines log(logging::Level::Info);
        const auto out = fin::promote_live_transcript(dir.path(), two_chunks(), "s1");
        EXPECT_EQ(out.has_value(), c.promoted) << c.name;
        const auto logged = gate_lines(log);
        ASSERT_FALSE(logged.empty()) << c.name;
        EXPECT_EQ(logged.back(), c.last_log) << c.name;
        EXPECT_EQ(std::filesystem::exists(dir / "transcript.json"), c.promoted) << c.name;
        // A refusal has no value to look into; its log line and the absence of the file were
        // checked above.
        if (!out) continue;
        EXPECT_EQ(out->gaps, c.gaps) << c.name;
        ASSERT_EQ(out->chunks.size(), 2u);
        EXPECT_EQ(out->chunks[1].start_offset_ms, 300000u);
        auto t = records::SessionTranscript::deserialize(*syncsafe::read(dir / "transcript.json"));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->provider, "live");
        EXPECT_EQ(t->chunks.size(), 2u);
        // The quality figures are logged before the verdict, so they are the first line and the
        // decision is the last. The generated lines contain no system track, which leaves the
        // rates at zero.
        EXPECT_EQ(logged.front(),
                  "INFO app_core::commands::finalize finalize: promote quality for s1: bleed_rate=0.00 bleed_coverage=0.00 "
                  "pooled_dup_rate=0.00");
    }
}

// Input that gives nothing to judge is turned down quietly. One log capture spans the three calls,
// so a line from any of them fails the final check.
TEST(PromoteGate, SilentRefusals) {
    testing_support::TempDir dir;
    testing_support::LogLines log(logging::Level::Info);
    EXPECT_FALSE(fin::promote_live_transcript(dir.path(), two_chunks(), "s1"));  // no file
    // The marker spans the full 600 s, so the refusal comes from its not being final and not from
    // a lack of coverage.
    dir.write("live_transcript.jsonl", jsonl({{false, 0, 600000, "a marker", false}}));
    EXPECT_FALSE(fin::promote_live_transcript(dir.path(), two_chunks(), "s1"));  // no final line
    dir.write("live_transcript.jsonl", jsonl(covering(0, 600)));
    EXPECT_FALSE(fin::promote_live_transcript(dir.path(), records::SessionManifest{}, "s1"));  // no chunk
    EXPECT_TRUE(gate_lines(log).empty());
}

// `bled` of `examined` mic lines repeat a system line 1 s earlier; the rest say new things.
std::vector<Line> bleeding(std::uint32_t examined, std::uint32_t bled) {
    std::vector<Line> out;
    for (std::uint32_t i = 0; i < examined; ++i) {
        // Lines start 50 s apart and the microphone line runs to the start of the next step. The
        // second left open before a fresh line is too short to count as a gap.
        const std::uint32_t t = i * 50000;
        const std::string words = fmt::format("alpha{} beta{} gamma{} delta{}", i, i, i, i);
        if (i < bled) out.push_back({true, t, t + 1000, words});
        // The number i in each word ties a repeat to its own system line, so a fresh line has no
        // system line with its words.
        out.push_back({false, t + 1000, t + 50000, i < bled ? words : "fresh" + words});
    }
    return out;
}

TEST(PromoteGate, BleedThreshold) {
    struct Case {
        std::uint32_t examined, bled;
        bool promoted;
        std::string log;
    };
    // 3 of 20 is exactly 15% and is refused; 149 of 1000 is 14.9% and passes, so the limit itself
    // already counts as bled. The promoted count of 1149 is 1000 microphone lines plus 149 system
    // lines.
    for (const auto& c : std::vector<Case>{
             {20, 3, false,
              "INFO app_core::commands::finalize finalize: live transcript bled for s1 (15% of mic finals duplicate nearby "
              "system text) \u2014 local whisper full pass"},
             {1000, 149, true, "promoted live transcript for s1 (1149 final segs, 0 gap(s) to patch)"}}) {
        testing_support::TempDir dir;
        dir.write("live_transcript.jsonl", jsonl(bleeding(c.examined, c.bled)));
        testing_support::LogLines log(logging::Level::Info);
        // Two chunks of examined * 25 s add up to the 50 s per line that bleeding() lays out, so
        // coverage stays complete and bleed alone decides.
        const auto out = fin::promote_live_transcript(dir.path(), two_chunks(c.examined * 25), "s1");
        EXPECT_EQ(out.has_value(), c.promoted) << c.examined;
        const auto logged = gate_lines(log);
        ASSERT_FALSE(logged.empty());
        EXPECT_NE(logged.back().find(c.log), std::string::npos) << logged.back();
    }
}

TEST(PromoteGate, FailedWriteLeavesNoTranscript) {
    testing_support::TempDir dir;
    dir.write("live_transcript.jsonl", jsonl(covering(0, 600)));
    testing_support::LogLines log(logging::Level::Info);
    // Tests run as root, where a read-only folder still accepts writes: the store's seam refuses them.
    syncsafe::seam::Scoped readonly([](syncsafe::seam::Step step, const std::filesystem::path&) {
        // The returned errno makes the step fail and 0 lets it proceed, so reading the live
        // transcript still works.
        return step == syncsafe::seam::Step::Create || step == syncsafe::seam::Step::Write ? EROFS : 0;
    });
    EXPECT_FALSE(fin::promote_live_transcript(dir.path(), two_chunks(), "s1"));
    EXPECT_FALSE(std::filesystem::exists(dir / "transcript.json"));
    // The temporary name is checked as well, since an atomic write goes through it before the
    // rename.
    EXPECT_FALSE(std::filesystem::exists(dir / "transcript.json.tmp"));
    const auto logged = gate_lines(log);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), "WARN app_core::commands::finalize finalize: promote write failed for s1: Read-only file system");
}

TEST(PromoteGate, ChunkOffsetsFromTheManifest) {
    auto m = two_chunks();
    // Without a stored duration, the length comes from the time stamps: 160 - 100 = 60 s, which
    // puts the second chunk at 60000 ms.
    m.chunks[0].duration_seconds.reset();
    m.chunks[0].started_at_unix_seconds = 100;
    m.chunks[0].ended_at_unix_seconds = 160;
    m.chunks[1].duration_seconds.reset();
    m.chunks[1].mic_aec_wav_relative = jsonrec::Path("chunks/0002/mic_aec.wav");
    records::ChunkManifest third = m.chunks[0];
    third.index = 3;
    third.ended_at_unix_seconds.reset();
    // 5,000,000 s is 5,000,000,000 ms, above the 32-bit maximum of 4,294,967,295, so the offset
    // after it must stop at the maximum instead of wrapping.
    third.duration_seconds = 5000000;  // overflows 32-bit milliseconds
    m.chunks.push_back(third);
    // An offset sums the chunks before it, so the overflow of the third chunk shows only in the
    // start of a fourth.
    m.chunks.push_back(third);
    const auto offsets = fin::chunk_offsets(m);
    ASSERT_EQ(offsets.size(), 4u);
    EXPECT_EQ(offsets[1].start_offset_ms, 60000u);
    EXPECT_EQ(offsets[2].start_offset_ms, 60000u);  // chunk 2 has no duration
    EXPECT_EQ(offsets[3].start_offset_ms, 4294967295u);
    EXPECT_TRUE(offsets[1].mic_is_aec);
    // The echo-cancelled recording takes the place of the plain one when the manifest names it;
    // chunk 1 has none and keeps mic.wav.
    EXPECT_EQ(offsets[1].mic_path, "chunks/0002/mic_aec.wav");
    EXPECT_EQ(offsets[0].mic_path, "chunks/0001/mic.wav");
}

}  // namespace
