// Local agreement, the window's cuts and seams, and the shaping of committed words into segments.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "providers_local/streaming/agreement.hpp"
#include "providers_local/streaming/emit.hpp"
#include "providers_local/streaming/window.hpp"

namespace {

using providers_local::DecodedSegment;
using providers_local::streaming::TimedWord;
namespace agreement = providers_local::streaming::agreement;
namespace emit = providers_local::streaming::emit;
namespace win = providers_local::streaming::window;

// Drops the timings so that a check can compare wording alone; the tests check times separately,
// on single words.
std::vector<std::string> texts(const std::vector<TimedWord>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.text);
    return out;
}

// Words of 300 ms each, 100 ms apart, from `start`.
std::vector<TimedWord> spoken(const std::vector<std::string>& ws, std::int64_t start = 0) {
    std::vector<TimedWord> out;
    for (const auto& w : ws) {
        out.push_back({w, start, start + 300});
        // Word i covers start + 400i to start + 400i + 300, so the third word from 0 runs from 800
        // to 1100. The expected cuts below come from these ends.
        start += 400;
    }
    return out;
}

// At 16 samples per millisecond, 4 seconds make 64000 samples and a duration of 4000 ms.
// `start_ms` is on the stream's clock, while the words handed in with a window are timed from the
// window's own start.
win::DecodeWindow window_of(std::int64_t seconds, std::int64_t start_ms = 0, std::int64_t cap_ms = 15000) {
    win::DecodeWindow w;
    w.samples.assign(static_cast<std::size_t>(seconds * 16000), 0.1f);
    w.start_ms = start_ms;
    w.window_cap_ms = cap_ms;
    return w;
}

TEST(Agreement, CaseAndSpacesAgreePunctuationDoesNot) {
    // Three pairs agree and "are" has no partner, so the shorter list bounds the count.
    EXPECT_EQ(agreement::agreed_prefix_len(spoken({"Hello", " world ", "how"}), spoken({"hello", "World", "how", "are"})), 3u);
    // The count is of a prefix: a mismatch on the first word gives 0 even though "it" agrees after
    // it.
    EXPECT_EQ(agreement::agreed_prefix_len(spoken({"ship,", "it"}), spoken({"ship", "it"})), 0u);
    EXPECT_EQ(agreement::agreed_prefix_len({}, spoken({"a"})), 0u);
}

TEST(Agreement, SecondHypothesisCommitsTheAgreedWordsInStreamTime) {
    auto w = window_of(4, 4000);
    // A first hypothesis has nothing to agree with, so it commits nothing; it is kept as `prev`
    // for the next call to compare with.
    EXPECT_TRUE(win::merge_hypothesis(w, spoken({"Hello", "world", "how"})).committed.empty());
    const auto out = win::merge_hypothesis(w, spoken({"hello", "World", "how", "are"}));
    // The committed text is the newer hypothesis's spelling, "hello" and "World", not that of the
    // first one.
    EXPECT_EQ(texts(out.committed), (std::vector<std::string>{"hello", "World", "how"}));
    EXPECT_EQ(out.committed.front().start_ms, 4000);
    ASSERT_EQ(out.interim.size(), 1u);
    EXPECT_EQ(out.interim[0].text, "are");
    EXPECT_EQ(out.interim[0].start_ms, 4000 + 1200);
    // The cut is the end of "how" (1100 ms, before "are" starts); the window keeps 150 ms before it.
    EXPECT_EQ(w.start_ms, 4950);
    // The cut moved the window's start, from which the old hypothesis was timed, so agreement
    // begins anew.
    EXPECT_TRUE(w.prev.empty());
    ASSERT_TRUE(w.seam_tail.has_value());
    // In stream time the cut is 4000 + 1100 = 5100; the horizon lies 150 ms after it, as the new
    // start lies 150 ms before it.
    EXPECT_EQ(w.seam_horizon_ms, 5250);
}

TEST(Agreement, IdenticalHypothesisCommitsAllAndCutsAtItsEnd) {
    auto w = window_of(4);
    win::merge_hypothesis(w, spoken({"one", "two"}));
    const auto out = win::merge_hypothesis(w, spoken({"one", "two"}));
    EXPECT_EQ(texts(out.committed), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(out.interim.empty());
    // With no interim word left the cut is the end of "two", 400 + 300 = 700, and no audio before
    // it is kept. Nothing can then be heard twice, so there is no seam tail either.
    EXPECT_EQ(w.start_ms, 700);
    EXPECT_FALSE(w.seam_tail.has_value());
}

TEST(Agreement, SeamDropsWordsRepeatedAcrossTheCut) {
    struct Case {
        std::vector<std::string> tail, fresh, kept;
    };
    // The end of `tail` is looked for in `fresh`, and everything up to the match goes. In the
    // second row "should ship it" matches from the second word, so the stray "so" before it is
    // dropped as well. The last row has no match and loses nothing.
    const std::vector<Case> cases{
        {{"we", "should", "ship"}, {"Ship", "it", "today"}, {"it", "today"}},
        {{"we", "should", "ship", "it"}, {"so", "should", "ship", "it", "today"}, {"today"}},
        {{"we", "should", "ship"}, {"ship,", "it"}, {"it"}},  // normalised: the comma does not count here
        {{"we", "should"}, {"later", "on"}, {"later", "on"}},
    };
    for (const auto& c : cases) {
        auto w = window_of(4, 10000);
        w.seam_tail = c.tail;
        // The first fresh word starts at 10000 + 100, inside the horizon. In the second row the
        // repeated words from 10500 to 11300 go too, so the horizon does not limit each dropped
        // word by itself.
        w.seam_horizon_ms = 10300;
        win::merge_hypothesis(w, spoken(c.fresh, 100));
        auto fresh_plus = spoken(c.fresh, 100);
        // This word has no partner in the first hypothesis, so it stays interim and the committed
        // words are exactly the kept ones.
        fresh_plus.push_back({"tail", 3900, 3950});
        const auto out = win::merge_hypothesis(w, fresh_plus);
        EXPECT_EQ(texts(out.committed), c.kept) << c.fresh.front();
    }
    // After the seam horizon the words stay.
    auto w = window_of(4, 10000);
    w.seam_tail = std::vector<std::string>{"ship"};
    w.seam_horizon_ms = 10300;
    // "ship" now starts at 10500, past the horizon of 10300, so it counts as spoken again although
    // it equals the tail.
    win::merge_hypothesis(w, spoken({"ship", "it"}, 500));
    EXPECT_EQ(texts(win::merge_hypothesis(w, spoken({"ship", "it"}, 500)).committed), (std::vector<std::string>{"ship", "it"}));
}

TEST(Agreement, FlushCommitsWhatIsNotCommittedYetAndEmptiesTheWindow) {
    auto w = window_of(4, 10000);
    w.seam_tail = std::vector<std::string>{"we", "ship"};
    w.seam_horizon_ms = 10300;
    win::merge_hypothesis(w, spoken({"ship", "it", "now"}, 100));
    // "today" contradicts the "now" of the merge before, and a flush commits it all the same.
    const auto out = win::flush_hypothesis(w, spoken({"ship", "it", "today"}, 100));
    // No agreement needed; the word repeated across the last cut still goes.
    EXPECT_EQ(texts(out.committed), (std::vector<std::string>{"it", "today"}));
    // "it" is the second word, at 100 + 400 = 500 in the window.
    EXPECT_EQ(out.committed.front().start_ms, 10500);
    EXPECT_TRUE(out.interim.empty());
    // The start moves by the full 4000 ms of audio, not just to the end of the last word at 1200.
    EXPECT_EQ(w.start_ms, 14000);
    EXPECT_EQ(w.duration_ms(), 0);
    EXPECT_FALSE(w.seam_tail.has_value());
    EXPECT_TRUE(w.prev.empty());

    // Words already committed in this window are not committed again.
    auto v = window_of(4);
    v.prev = spoken({"one", "two", "three"});
    // Committed words are skipped by count, not by text: the first two go, although "too" differs
    // from the earlier "two".
    v.committed = 2;
    EXPECT_EQ(texts(win::flush_hypothesis(v, spoken({"one", "too", "three", "four"})).committed),
              (std::vector<std::string>{"three", "four"}));
    // A hypothesis with nothing new is an ordinary merge: the window keeps its audio.
    auto u = window_of(4);
    EXPECT_TRUE(win::flush_hypothesis(u, {}).committed.empty());
    EXPECT_EQ(u.duration_ms(), 4000);
}

TEST(Agreement, WindowPastItsCapCommitsWithoutAgreement) {
    auto w = window_of(16, 2000, 15000);
    // "early" ends exactly at the limit, so the limit is inclusive. "late" starts before it but
    // ends after it, so the end decides and the word stays interim.
    const std::vector<TimedWord> hyp{{"early", 1000, 8500}, {"late", 8000, 9000}};
    const auto out = win::merge_hypothesis(w, hyp);
    // h = 16000 - 7500 = 8500: words ending by it are committed; the window drops 8.5 s.
    EXPECT_EQ(texts(out.committed), (std::vector<std::string>{"early"}));
    EXPECT_EQ(out.committed[0].start_ms, 3000);
    EXPECT_EQ(texts(out.interim), (std::vector<std::string>{"late"}));
    EXPECT_EQ(w.start_ms, 2000 + 8500);
    // What remains is half the cap, which leaves room for new audio before the cap is reached
    // again.
    EXPECT_EQ(w.duration_ms(), 7500);
}

TEST(Agreement, AdvanceClampsAndZeroChangesNothing) {
    auto w = window_of(2);
    w.prev = spoken({"a"});
    win::advance(w, 0);
    EXPECT_EQ(w.prev.size(), 1u);
    // The window holds only 2000 ms, so the start moves by 2000 and not by the 5000 asked for.
    win::advance(w, 5000);
    EXPECT_EQ(w.start_ms, 2000);
    EXPECT_TRUE(w.samples.empty());
    EXPECT_TRUE(w.prev.empty());
}

TEST(AgreementFunctions, SegmentsToWords) {
    struct Case {
        DecodedSegment seg;
        std::vector<TimedWord> words;
    };
    // A segment's time is shared evenly among its words, rounded down: 1000 / 3 gives bounds at
    // 333 and 666, and the last word ends with the segment. CJK text goes before the sharing, so
    // "hello" gets the whole 200 to 900.
    const std::vector<Case> cases{
        {{"one two three", 0, 1000}, {{"one", 0, 333}, {"two", 333, 666}, {"three", 666, 1000}}},
        {{"\xe4\xbd\xa0\xe5\xa5\xbd", 0, 1000}, {}},                     // entirely CJK
        {{"\xe4\xbd\xa0\xe5\xa5\xbd hello", 200, 900}, {{"hello", 200, 900}}},  // CJK, a space, a word
        {{"  ", 0, 10}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(agreement::segments_to_words({c.seg}), c.words) << c.seg.text;
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_EQ(agreement::strip_cjk("a\xe3\x81\x82\xea\xb0\x80" "b"), "ab");
}

TEST(AgreementFunctions, ClampSegmentsIntoTheWindow) {
    // "a" ends before it starts, so its end is raised to 500. "b" lies wholly past 1500 and
    // shrinks to no length there, and "c" loses only its end.
    const auto out = agreement::clamp_segments({{"a", 500, 300}, {"b", 2000, 3000}, {"c", 100, 5000}}, 1500);
    EXPECT_EQ(out[0].start_ms, 500u);
    EXPECT_EQ(out[0].end_ms, 500u);
    EXPECT_EQ(out[1].start_ms, 1500u);
    EXPECT_EQ(out[1].end_ms, 1500u);
    EXPECT_EQ(out[2].end_ms, 1500u);
}

TEST(Emit, SegmentsSplitAtPausesMaskedAndRaisedToZero) {
    // From 500 to 2500 is a pause of 2000 ms, which splits; one millisecond less, as before "on",
    // does not.
    const std::vector<TimedWord> words{{"fuck", -300, 200}, {"this", 300, 500}, {"later", 2500, 2900}, {"on", 4899, 5000}};
    const auto segs = emit::words_to_segments(words);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].start_ms, 0u);
    EXPECT_EQ(segs[0].end_ms, 500u);
    EXPECT_NE(segs[0].text.find("this"), std::string::npos);
    EXPECT_EQ(segs[0].text.find("fuck"), std::string::npos);  // masked
    EXPECT_EQ(segs[1].text, "later on");                      // 1999 ms apart: one run
    EXPECT_FALSE(segs[1].confidence.has_value());
}

TEST(Emit, SamplesToFloat) {
    // The divisor is 32768, so the lowest sample is exactly -1 and the highest is 32767 / 32768,
    // just short of 1. Both are exact in a float, hence the plain comparison.
    const auto f = emit::samples_to_f32({-32768, 0, 32767});
    EXPECT_EQ(f, (std::vector<float>{-1.0f, 0.0f, 0.999969482421875f}));
}

TEST(Emit, FinalsAreSentInOrderAndKept) {
    asio::io_context io;
    // Room for 8 events lets both finals be sent with no reader waiting; they are taken only after
    // `io.run()` has returned.
    auto [tx, rx] = live_asr::make_channel<live_asr::LiveEvent>(io.get_executor(), 8);
    std::vector<records::Segment> finals;
    // The 2900 ms pause puts the two words into separate segments, hence two finals.
    const std::vector<TimedWord> words{{"a", 0, 100}, {"b", 3000, 3100}};
    auto done = asio::co_spawn(io, emit::emit_finals(words, tx, finals), asio::use_future);
    io.run();
    // Rethrows whatever the coroutine threw, which would otherwise go unseen.
    done.get();
    ASSERT_EQ(finals.size(), 2u);
    for (const char* t : {"a", "b"}) {
        auto e = rx.try_take();
        ASSERT_TRUE(e);
        EXPECT_EQ(std::get<live_asr::LiveEvent::Final>(e->value).segment.text, t);
    }
}

}  // namespace
