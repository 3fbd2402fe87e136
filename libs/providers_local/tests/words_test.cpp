// Word joining, pause splitting and the commit filter.
#include <gtest/gtest.h>

#include <limits>

#include "providers_local/parakeet/dedupe.hpp"
#include "providers_local/streaming/emit.hpp"

namespace {

using providers_local::streaming::TimedWord;
namespace emit = providers_local::streaming::emit;
namespace rt = providers_local::parakeet::realtime;

// The joined word takes its start from the first word, even a negative one, and its end from the
// last.
TEST(JoinWords, TrimmedTextsJoinedFromFirstStartToLastEnd) {
    EXPECT_EQ(emit::join_words({}), std::nullopt);
    const std::vector<TimedWord> w{{" Hello ", -5, 10}, {"world.\n", 20, 30}};
    EXPECT_EQ(emit::join_words(w), (TimedWord{"Hello world.", -5, 30}));
}

// From a's end at 100 to b's start at 2100 is exactly 2000 ms, which splits; from 2200 to 4199 is
// 1999 ms, which does not.
TEST(SplitWords, AGapOfTheFullPauseStartsANewRun) {
    const std::vector<TimedWord> w{{"a", 0, 100}, {"b", 2100, 2200}, {"c", 4199, 4300}};
    const auto runs = emit::split_words_on_pauses(w, 2000);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].size(), 1u);
    EXPECT_EQ(runs[1].size(), 2u);
    EXPECT_TRUE(emit::split_words_on_pauses({}, 2000).empty());
}

// Other punctuation is dropped without leaving a gap, and lower-casing reaches beyond ASCII. A
// text of punctuation alone gives an empty key.
TEST(DedupeKey, LettersDigitsAndApostrophesLowerCased) {
    EXPECT_EQ(rt::dedupe_key("Don't!"), "don't");
    EXPECT_EQ(rt::dedupe_key("ÜBER-42"), "über42");
    EXPECT_EQ(rt::dedupe_key("..."), "");
}

TEST(DedupeEmitted, CoveredMidpointsAndNearRepeatsAreDropped) {
    rt::EmittedWordState st;
    const std::vector<TimedWord> first{{"one", 0, 400}, {"two", 500, 900}, {"late", 3000, 3400}};
    // "late" lies beyond the limit of 1000 and is held back, so the emitted end stops at 900, the
    // end of "two".
    const auto kept = rt::dedupe_emitted_words(st, first, 1000);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(st.emitted_end_ms, 900);
    // "two" again (midpoint 750 is covered), "Two," repeating the last word within 300 ms, then new words.
    const std::vector<TimedWord> second{{"two", 500, 1000}, {"Two,", 1000, 1150}, {"three", 1150, 1500},
                                        {"three", 1700, 1790}};
    // The second "three" starts at 1700, only 200 ms after the first one ended at 1500, so it is
    // dropped as a repeat.
    const auto next = rt::dedupe_emitted_words(st, second, std::numeric_limits<std::int64_t>::max());
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].text, "three");
    EXPECT_EQ(next[0].start_ms, 1150);
    // 300 ms after the last end, the same word counts as new.
    const std::vector<TimedWord> third{{"three", 1800, 1900}};
    // 1800 is 300 ms after 1500, the end of the "three" that was kept. Had the dropped repeat
    // moved the end to 1790, this word would be dropped as well.
    EXPECT_EQ(rt::dedupe_emitted_words(st, third, 5000).size(), 1u);
}

// The midpoint 12200 lies before the emitted end 12400, so that word is covered. "okay," starts
// 200 ms after 5000 in one case and 300 ms in the other, and only the latter is kept. In the last
// case "x" has its midpoint at 0 and "y" at 50.
TEST(DedupeEmitted, LiveExamples) {
    struct Case {
        const char* name;
        std::vector<std::vector<TimedWord>> passes;
        std::vector<std::string> committed;
    };
    const std::vector<Case> cases{
        {"midpoint rule", {{{"twelve", 12000, 12400}}, {{"twelve", 12010, 12390}}}, {"twelve"}},
        {"repeat at 5200 dropped", {{{"Okay", 4600, 5000}}, {{"okay,", 5200, 5500}}}, {"Okay"}},
        {"repeat at 5300 kept", {{{"Okay", 4600, 5000}}, {{"okay,", 5300, 5500}}}, {"Okay", "okay,"}},
        {"a word at 0-0 is never committed", {{{"x", 0, 0}, {"y", 0, 100}}}, {"y"}},
    };
    for (const auto& c : cases) {
        // A new state for each case, shared by its passes, so that a later pass is checked against
        // the earlier ones.
        rt::EmittedWordState st;
        std::vector<std::string> got;
        for (const auto& pass : c.passes)
            for (const auto& w : rt::dedupe_emitted_words(st, pass, 100000)) got.push_back(w.text);
        EXPECT_EQ(got, c.committed) << c.name;
    }
}

// start + end would exceed the 64-bit maximum, although the midpoint itself, big - 5, fits. The
// word also ends exactly at the limit and is still committed.
TEST(DedupeEmitted, ExtremeTimesDoNotOverflowTheMidpoint) {
    rt::EmittedWordState st;
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    const std::vector<TimedWord> w{{"x", big - 10, big}};
    EXPECT_EQ(rt::dedupe_emitted_words(st, w, big).size(), 1u);
}

}  // namespace
