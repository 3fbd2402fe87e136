/*
 * Pins how live microphone and system-audio lines become one session transcript: matching words,
 * dropping lines heard on both tracks, placing the rest in chunks, and measuring echo and gaps.
 * The helpers build two-second lines and a judge with a fixed verdict, so a result depends only on
 * wording, start times and that verdict. The merge table checks the surviving lines and also how
 * often the judge was asked, since some pairs must be turned away before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcript/promote.hpp"

namespace {

using namespace transcript;
using namespace transcript::promote;
using transcript::echo_direction::coverage_gaps;
using transcript::echo_direction::CoverageGap;

LiveLine mic(std::uint32_t start, std::string text) { return {std::move(text), start, start + 2000, false}; }
LiveLine sys(std::uint32_t start, std::string text) { return {std::move(text), start, start + 2000, true}; }

// Takes the words from prepare_lines instead of splitting them here, so the comparisons see words
// in the form that function yields.
std::vector<std::string> w(const std::string& text) { return prepare_lines({mic(0, text)})[0].words; }

// The returned judge ignores both lines. It holds the counter by pointer, so the counter must
// outlive it; null means calls are not counted.
JudgeFn always(PairVerdict v, int* calls = nullptr) {
    return [v, calls](const LiveLine&, const LiveLine&) {
        if (calls) ++*calls;
        return v;
    };
}

std::vector<std::string> texts(const std::vector<LiveLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back((l.is_system ? "S:" : "M:") + l.text);
    return out;
}

TEST(PromoteWords, PrefixSimilarityAndOrderedContainment) {
    EXPECT_FLOAT_EQ(prefix_similarity(w("running tests"), w("run test")), 0.5f);
    EXPECT_FLOAT_EQ(prefix_similarity({}, w("a")), 0.0f);
    // Repeated words count one by one: two of the three words find a partner, giving 2/3, where
    // comparing sets would give 1.
    EXPECT_FLOAT_EQ(prefix_similarity(w("a a b"), w("a b")), 2.0f / 3.0f);
    EXPECT_TRUE(contains_in_order({}, {}, 0));
    EXPECT_TRUE(contains_in_order(w("thanks everyone for joining"), w("thanks everyone for joining today"), 0));
    EXPECT_FALSE(contains_in_order(w("a b c d e"), w("a b c x e"), 1));  // the miss swallows e too
    // Here the word without a match comes last, so searching for it to the end skips nothing more
    // and the single allowed miss is enough.
    EXPECT_TRUE(contains_in_order(w("a b c d x"), w("a b c d e"), 1));
    EXPECT_FALSE(contains_in_order(w("b a"), w("a b"), 0));
}

TEST(PromoteMerge, RulesTable) {
    struct Case {
        const char* name;
        std::vector<LiveLine> lines;
        PairVerdict verdict;
        std::vector<std::string> kept;
        int judge_calls;
    };
    const std::vector<Case> cases{
        {"test 1, a run of one word", {mic(10000, "Okay."), sys(9000, "Okay so let's start")}, PairVerdict::Undecided,
         {"S:Okay so let's start"}, 1},
        {"test 1, four words in order", {mic(10000, "thanks everyone for joining"), sys(9000, "Thanks everyone for joining today.")},
         PairVerdict::SystemFirst, {"S:Thanks everyone for joining today."}, 1},
        {"test 2 after test 1 misses twice", {mic(10000, "we ship the big release"), sys(9000, "we ship the new release")},
         PairVerdict::Undecided, {"S:we ship the new release"}, 1},
        {"test 3, shared word pairs",
         {mic(10000, "so the budget review moves to thursday"), sys(9000, "and the budget review moves to thursday then")},
         PairVerdict::Undecided, {"S:and the budget review moves to thursday then"}, 1},
        {"test 4, pooled over two lines split elsewhere",
         {sys(4000, "the budget review"), sys(7000, "moves to next thursday after"), sys(9500, "lunch with the team"),
          mic(10000, "review moves to next thursday after lunch")},
         PairVerdict::Undecided, {"S:the budget review", "S:moves to next thursday after", "S:lunch with the team"}, 1},
        {"MicFirst with similarity 0.8 drops the system copy",
         {mic(10000, "we ship the big release"), sys(9000, "we ship the new release")}, PairVerdict::MicFirst,
         {"M:we ship the big release"}, 1},
        {"MicFirst with similarity 0.7 drops the mic line",
         {mic(10000, "one two three four five six seven eight nine ten"),
          sys(9000, "one two three four five six seven xx yy zz")},
         PairVerdict::MicFirst, {"S:one two three four five six seven xx yy zz"}, 1},
        {"late copy kept unless MicFirst", {mic(10000, "alpha beta gamma delta"), sys(15000, "alpha beta gamma delta")},
         PairVerdict::SystemFirst, {"M:alpha beta gamma delta", "S:alpha beta gamma delta"}, 1},
        {"late copy dropped with MicFirst", {mic(10000, "alpha beta gamma delta"), sys(15000, "alpha beta gamma delta")},
         PairVerdict::MicFirst, {"M:alpha beta gamma delta"}, 1},
        {"2000 ms after is near", {mic(10000, "alpha beta gamma delta"), sys(12000, "alpha beta gamma delta")},
         PairVerdict::Undecided, {"S:alpha beta gamma delta"}, 1},
        {"2001 ms after is a late copy", {mic(10000, "alpha beta gamma delta"), sys(12001, "alpha beta gamma delta")},
         PairVerdict::Undecided, {"M:alpha beta gamma delta", "S:alpha beta gamma delta"}, 1},
        {"8001 ms before is not near", {mic(10000, "alpha beta gamma delta"), sys(1999, "alpha beta gamma delta")},
         PairVerdict::Undecided, {"M:alpha beta gamma delta", "S:alpha beta gamma delta"}, 0},
        {"a marked system line still matches later mic lines",
         {mic(10000, "alpha beta gamma delta"), sys(10500, "alpha beta gamma delta"), mic(11000, "alpha beta gamma delta")},
         PairVerdict::MicFirst, {"M:alpha beta gamma delta", "M:alpha beta gamma delta"}, 2},
    };
    for (const auto& c : cases) {
        int calls = 0;
        EXPECT_EQ(texts(merge_tracks(c.lines, always(c.verdict, &calls))), c.kept) << c.name;
        EXPECT_EQ(calls, c.judge_calls) << c.name;
    }
}

TEST(PromoteBuild, SegmentsPerChunkAndTrack) {
    std::vector<ChunkOffset> chunks(2);
    chunks[0] = {{}, {}, {}, {}, "chunks/0001/mic_aec.wav", "chunks/0001/system.wav", 1, 0, true};
    chunks[1] = {{}, {}, {}, {}, "chunks/0002/mic.wav", "chunks/0002/system.wav", 2, 300000, false};
    // The lines are out of time order and share no wording, so nothing is dropped as a copy and
    // the counts below show placement alone. The start time picks the chunk: 299000 goes to the
    // first, exactly 300000 to the second.
    std::vector<LiveLine> lines{sys(310000, "far side later"), mic(1000, "hello there"), {"straddles", 299000, 299500, false},
                                {"ends before its chunk", 300000, 100, true}};
    const auto t = promote_live_transcript(lines, chunks, "s1", "live", 1700000000, always(PairVerdict::Undecided));
    EXPECT_EQ(t.session_id, "s1");
    EXPECT_EQ(t.provider, "live");
    EXPECT_EQ(t.model, "live");
    ASSERT_EQ(t.chunks.size(), 2u);
    EXPECT_EQ(t.chunks[0].tracks[0].track, records::TrackKind::mic_aec);
    EXPECT_EQ(t.chunks[1].tracks[0].track, records::TrackKind::mic);
    EXPECT_EQ(t.chunks[0].tracks[0].segments.size(), 2u);
    const auto& sys2 = t.chunks[1].tracks[1].segments;
    ASSERT_EQ(sys2.size(), 2u);
    EXPECT_EQ(sys2[0].text, "far side later");  // file order, not sorted
    EXPECT_EQ(sys2[0].start_ms, 10000u);
    EXPECT_EQ(sys2[1].start_ms, 0u);
    // The end of 100 lies before the chunk start. An unsigned 100 - 300000 would wrap to a huge
    // value, so it is held at 0.
    EXPECT_EQ(sys2[1].end_ms, 0u);
    EXPECT_TRUE(promote_live_transcript(lines, {}, "s1", "live", 0, always(PairVerdict::Undecided)).chunks.empty());
}

TEST(PromoteMeasures, BleedOverlapAndPooledEcho) {
    EXPECT_EQ(live_bleed_fraction({mic(0, "yes"), sys(0, "yes indeed")}), (std::pair<float, float>{0.0f, 0.0f}));
    const std::vector<LiveLine> lines{sys(0, "we will ship the release"), mic(19000, "we will ship the release"),
                                      mic(40000, "something else entirely said")};
    EXPECT_EQ(live_bleed_fraction(lines), (std::pair<float, float>{0.5f, 2.0f}));
    const std::vector<LiveLine> pooled{sys(4000, "we will ship"), sys(6000, "the release on friday"),
                                       mic(8000, "we will ship the release on friday"), mic(60000, "nothing near this line")};
    // The first mic line spans the words of both system lines. The second has no system line near
    // it but still weighs in the average: 1 / 2.
    EXPECT_FLOAT_EQ(mic_system_overlap_score(pooled), 0.5f);
    const auto six = mic(30000, "one two three four five six");
    // 19000 ms away lies inside the 20000 ms window, and case and commas do not matter; the next
    // check is 21000 ms away and scores 0.
    EXPECT_FLOAT_EQ(best_pooled_echo_match(six, {sys(11000, "One, two, three four five six.")}, 20000), 1.0f);
    EXPECT_FLOAT_EQ(best_pooled_echo_match(six, {sys(9000, "one two three four five six")}, 20000), 0.0f);
    EXPECT_FLOAT_EQ(best_pooled_echo_match(sys(30000, "one two three four"), {sys(30000, "one two three four")}, 20000), 0.0f);
    // Three words are too few to score, even with an exact copy at the same time.
    EXPECT_FLOAT_EQ(best_pooled_echo_match(mic(30000, "one two three"), {sys(30000, "one two three")}, 20000), 0.0f);
}

TEST(CoverageGaps, Table) {
    struct Case {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
        std::uint32_t total;
        std::vector<CoverageGap> gaps;
    };
    // Only holes longer than the 10000 ms limit are reported: 12000 - 5000 = 7000 is bridged,
    // 16000 - 5000 = 11000 is not. The stretch after the last span counts as well. In the last row
    // the spans are out of order and one ends before it starts; without it the gap runs from 0.
    for (const auto& c : std::vector<Case>{
             {{{0, 5000}, {12000, 20000}}, 40000, {{20000, 40000}}},
             {{{0, 5000}, {16000, 20000}}, 40000, {{5000, 16000}, {20000, 40000}}},
             {{}, 8000, {}},
             {{{0, 5000}}, 0, {}},
             {{{0, 5000}, {15000, 20000}}, 20000, {}},         // a hole of exactly 10000 ms is bridged
             {{{0, 5000}, {15001, 20000}}, 20000, {{5000, 15001}}},
             {{{12000, 20000}, {3000, 2000}}, 20000, {{0, 12000}}},  // empty spans are left out
         })
        EXPECT_EQ(coverage_gaps(c.spans, c.total, 10000), c.gaps);
}

}  // namespace
