// The greedy TDT search and word assembly over scripted joint outputs, and the pure parts of the
// Parakeet model and batch engine.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "providers_local/parakeet/asr.hpp"
#include "providers_local/parakeet/batch.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace pm = providers_local::parakeet::model;
namespace asr = providers_local::parakeet::asr;
namespace batch = providers_local::parakeet::batch;
using pm::Tensor;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Joint outputs given in order: each picks a label and a duration index (W = 1030).
struct Pick {
    std::size_t label;
    std::size_t duration;
    bool nan = false;
};

// Stands in for the model's graphs, so the search runs without any model files. The overridden
// methods are const, which is why the recording vectors, the counter and the pick queue are
// mutable. The script must hold one pick for each joint run the search makes.
class ScriptedSteps : public pm::StepRunner {
public:
    explicit ScriptedSteps(std::deque<Pick> picks) : picks_(std::move(picks)) {}
    mutable std::vector<std::size_t> fed_labels;
    mutable std::vector<int> frames_read;
    mutable int joint_pred_runs = 0;

    pm::Result<pm::DecoderOutput> run_decoder(std::size_t label, const Tensor& s1, const Tensor&) const override {
        fed_labels.push_back(label);
        // The state counts the steps, so a test sees that each step replaced it.
        Tensor next = s1;
        for (auto& v : next.data) v += 1.0f;
        return pm::DecoderOutput{{{1, 1, 640}, std::vector<float>(640, 0.0f)}, next, next};
    }
    pm::Result<Tensor> run_joint_pred(const Tensor&) const override {
        ++joint_pred_runs;
        return Tensor{{1, 1, 640}, std::vector<float>(640, 0.0f)};
    }
    pm::Result<Tensor> run_joint_net(std::span<const float> frame, const Tensor&) const override {
        // The frame number is read back from the first value of the row, so this record only makes
        // sense for input built by frames().
        frames_read.push_back(static_cast<int>(frame[0]));
        EXPECT_FALSE(picks_.empty());
        const Pick p = picks_.front();
        picks_.pop_front();
        // The output is one row of 1030 logits: 1025 labels first, then 5 durations. Everything
        // starts at -5 and the pick raises one entry in each part to 1, so each part has a single
        // clear maximum.
        Tensor t{{1, 1, 1, 1030}, std::vector<float>(1030, -5.0f)};
        t.data[p.label] = 1.0f;
        t.data[1025 + p.duration] = 1.0f;
        // Index 3 lies among the labels, yet the NaN also reaches the durations, because
        // log_softmax normalises the whole row together.
        if (p.nan) t.data[3] = kNan;
        return pm::log_softmax(std::move(t));
    }

private:
    mutable std::deque<Pick> picks_;
};

// 1025 entries to match the label part of the joint output. The last one, index 1024, is the blank
// and never appears in the decoded text.
std::vector<std::string> vocab() {
    std::vector<std::string> v;
    for (int i = 0; i < 1025; ++i) v.push_back("t" + std::to_string(i));
    return v;
}

// E whose frame t starts with the value t.
Tensor frames(std::size_t t) {
    Tensor e{{1, static_cast<std::int64_t>(t), 640}, std::vector<float>(t * 640, 0.0f)};
    // Row i begins at i * 640 because the tensor is laid out frame by frame.
    for (std::size_t i = 0; i < t; ++i) e.data[i * 640] = static_cast<float>(i);
    return e;
}

// The blank on frame 0 has duration 0 but still moves on to frame 1. There t17 with duration 0
// keeps the search on frame 1, t42 moves it by 2 to frame 3, and the last blank's 3 frames carry
// it past the end.
TEST(TdtSearch, WorkedExampleOfFiveFrames) {
    ScriptedSteps steps({{1024, 0}, {17, 0}, {42, 2}, {1024, 3}});
    auto out = asr::tdt_greedy_decode(steps, vocab(), frames(5), 5);
    ASSERT_TRUE(out.has_value());
    // A token holds its text, its duration in frames and the frame it was found on.
    EXPECT_EQ(*out, (std::vector<asr::TimedToken>{{"t17", 0, 1}, {"t42", 2, 1}}));
    EXPECT_EQ(steps.frames_read, (std::vector<int>{0, 1, 1, 3}));
    // The decoder is first fed the blank, then each emitted token. Blanks in between do not run it
    // again, so four joint runs need only three decoder runs.
    EXPECT_EQ(steps.fed_labels, (std::vector<std::size_t>{1024, 17, 42}));
    EXPECT_EQ(steps.joint_pred_runs, 3);
}

TEST(TdtSearch, ShortInputsStopAtTheLastFrameButOne) {
    ScriptedSteps none({});
    auto empty = asr::tdt_greedy_decode(none, vocab(), frames(0), 0);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    // With no frames the search returns before even the first decoder run.
    EXPECT_TRUE(none.fed_labels.empty());

    ScriptedSteps one({{5, 0}});
    // A single frame is still decoded once. Duration index 0 is reported as 1 here, whereas t17 in
    // the worked example, found after a blank, keeps its 0.
    EXPECT_EQ(*asr::tdt_greedy_decode(one, vocab(), frames(1), 1), (std::vector<asr::TimedToken>{{"t5", 1, 0}}));

    // T = 2: a blank on frame 0 reaches time 1 = T - 1 and the search ends.
    ScriptedSteps two({{1024, 0}});
    EXPECT_TRUE(asr::tdt_greedy_decode(two, vocab(), frames(2), 2)->empty());
    EXPECT_EQ(two.frames_read, (std::vector<int>{0}));
}

TEST(TdtSearch, NanLogitsSelectTokenZeroWithOneFrame) {
    ScriptedSteps steps({{9, 2, true}});
    auto out = asr::tdt_greedy_decode(steps, vocab(), frames(2), 2);
    ASSERT_TRUE(out.has_value());
    // The scripted label 9 and duration 2 are lost: with every value NaN, both choices fall to
    // index 0. That advances one frame to time 1 = T - 1, which ends the search.
    EXPECT_EQ(*out, (std::vector<asr::TimedToken>{{"t0", 1, 0}}));
}

TEST(TdtSearch, EqualMaximaPickTheLowerIndex) {
    Tensor t{{1, 1, 1, 1030}, std::vector<float>(1030, 0.0f)};
    auto ls = pm::log_softmax(t);
    float sum = 0.0f;
    for (float v : ls.data) sum += std::exp(v);
    EXPECT_NEAR(sum, 1.0f, 1e-4f);
    // All-equal logits: label 0, duration index 0 -> one frame.
    struct Flat : ScriptedSteps {
        using ScriptedSteps::ScriptedSteps;
        // Ignores the script, so the empty pick queue is never touched.
        pm::Result<Tensor> run_joint_net(std::span<const float>, const Tensor&) const override {
            return pm::log_softmax(Tensor{{1, 1, 1, 1030}, std::vector<float>(1030, 0.0f)});
        }
    } flat(std::deque<Pick>{});
    // Three frames give two tokens: each advances one frame, and reaching time 2 = T - 1 stops the
    // search.
    EXPECT_EQ(*asr::tdt_greedy_decode(flat, vocab(), frames(3), 3),
              (std::vector<asr::TimedToken>{{"t0", 1, 0}, {"t0", 1, 1}}));
}

TEST(LogSoftmax, ANanAnywhereMakesEveryValueNan) {
    Tensor t{{1, 1, 1, 1030}, std::vector<float>(1030, 1.0f)};
    t.data[500] = kNan;
    for (float v : pm::log_softmax(t).data) EXPECT_TRUE(std::isnan(v));
}

TEST(TokensToWords, MarkerPiecesStartWordsAndFramesBecomeMilliseconds) {
    const std::string m = "\xE2\x96\x81";
    const std::vector<asr::TimedToken> toks{{m + "Hel", 2, 3}, {"lo", 1, 5}, {m + "world", 3, 9}, {".", 1, 12}};
    const auto words = asr::words_to_timed(asr::tokens_to_words(toks));
    ASSERT_EQ(words.size(), 2u);
    // Frames are 80 ms. The word runs from frame 3 to the end of its last token, 5 + 1 = 6, which
    // would be 240 to 480 ms exactly; the expected values are 1 ms lower, while frame 25 below
    // gives exactly 2000.
    EXPECT_EQ(words[0], (providers_local::streaming::TimedWord{"Hello", 239, 479}));
    EXPECT_EQ(words[1], (providers_local::streaming::TimedWord{"world.", 719, 1039}));
    // A first token without the marker starts at its own frame; a lone marker gives an empty word.
    const auto lone = asr::words_to_timed(asr::tokens_to_words({{"ab", 0, 25}, {m, 1, 26}, {m + "c", 1, 27}}));
    ASSERT_EQ(lone.size(), 3u);
    EXPECT_EQ(lone[0], (providers_local::streaming::TimedWord{"ab", 2000, 2000}));
    EXPECT_EQ(lone[1].text, "");
}

TEST(ParakeetWindows, FilesAreCutIntoOverlappingWindows) {
    using W = batch::Window;
    constexpr auto inf = std::numeric_limits<std::int64_t>::max();
    // Windows last 60 s and start 55 s apart. The third value is the middle of the overlap with
    // the next window, for example 57500 between 55000 and 60000; the last window has no successor
    // and gets the maximum.
    EXPECT_EQ(batch::plan_windows(150000 * 16),
              (std::vector<W>{{0, 60000, 57500}, {55000, 115000, 112500}, {110000, 150000, inf}}));
    EXPECT_EQ(batch::plan_windows(60000 * 16), (std::vector<W>{{0, 60000, inf}}));
    EXPECT_EQ(batch::plan_windows(60001 * 16), (std::vector<W>{{0, 60000, 57500}, {55000, 60001, inf}}));
    // There are 16 samples to a millisecond and a partial one is dropped: 15 samples give no
    // window, 31 give one of 1 ms.
    EXPECT_TRUE(batch::plan_windows(15).empty());
    EXPECT_EQ(batch::plan_windows(16 + 15), (std::vector<W>{{0, 1, inf}}));
}

TEST(ParakeetSegments, PausesSplitAndLongRunsCloseAtShortGaps) {
    std::vector<providers_local::streaming::TimedWord> words;
    // 30 s of words, 400 ms each with 100 ms gaps, one 300 ms gap after the word ending at 12.4 s.
    std::int64_t t = 0;
    while (t < 30000) {
        words.push_back({"w", t, t + 400});
        // The word starting at 12000 is followed by one at 12700 instead of 12500, which makes the
        // single 300 ms gap.
        t += (t + 400 == 12400) ? 700 : 500;
    }
    words.push_back({"late", 40000, 40500});
    const auto segs = batch::words_to_batch_segments(words);
    // The 300 ms gap closes the first segment, already 12.4 s long. The second runs from 12700 to
    // 30100 unbroken, since its gaps are only 100 ms, and the long pause before 40000 separates
    // the last word.
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0].start_ms, 0u);
    EXPECT_EQ(segs[0].end_ms, 12400u);
    EXPECT_EQ(segs[1].start_ms, 12700u);
    EXPECT_EQ(segs[2].text, "late");
    EXPECT_FALSE(segs[0].confidence.has_value());
    // Negative starts are raised to 0.
    EXPECT_EQ(batch::words_to_batch_segments({{"a", -20, 10}})[0].start_ms, 0u);
}

TEST(ParakeetTune, ClampedLikeTheMachineSettings) {
    const auto t = batch::clamp_tune({0, 100, 1, 2, true});
    EXPECT_EQ(t.encoder_threads, 1u);
    EXPECT_EQ(t.window_s, 60u);
    EXPECT_EQ(t.hop_s, 2u);
    EXPECT_EQ(t.margin_s, 5u);
    // A margin of 20 with a window of 10 comes down to 9, one less than the window.
    EXPECT_EQ(batch::clamp_tune({1, 10, 5, 20, false}).margin_s, 9u);
}

TEST(ParakeetSessions, OptionsPerGraph) {
    const auto enc = pm::session_options(0, {0, 20, 5, 5, false});
    // The thread count of 0 is raised to 1 here as well, without going through clamp_tune.
    EXPECT_EQ(enc.intra_op_threads, 1);
    EXPECT_EQ(enc.inter_op_threads, 4);
    EXPECT_TRUE(enc.parallel);
    EXPECT_FALSE(enc.cpu_mem_arena);
    EXPECT_EQ(enc.optimization, onnxrt::GraphOptimization::Layout);
    ASSERT_EQ(enc.config_entries.size(), 1u);
    EXPECT_EQ(enc.config_entries[0], (std::pair<std::string, std::string>{"session.intra_op.allow_spinning", "0"}));
    EXPECT_EQ(pm::session_options(0, {6, 20, 5, 5, true}).config_entries[0].second, "1");
    EXPECT_EQ(pm::session_options(0, {6, 20, 5, 5, true}).intra_op_threads, 6);
    // Only graph 0 carries the spinning entry, even with spinning switched on in the settings.
    for (std::size_t i = 1; i < 6; ++i) EXPECT_TRUE(pm::session_options(i, {0, 20, 5, 5, true}).config_entries.empty()) << i;
    const auto dec = pm::session_options(1, {});
    EXPECT_FALSE(dec.parallel);
    EXPECT_EQ(dec.intra_op_threads, 1);
    EXPECT_EQ(pm::session_options(3, {}).inter_op_threads, 2);
    EXPECT_EQ(pm::session_options(5, {}).intra_op_threads, 4);
}

std::string lines(int n, const std::string& tail = "") {
    std::string s;
    // The number on each row is its position plus 7, so a loader that indexed by that number would
    // put the pieces in the wrong slots.
    for (int i = 0; i < n; ++i) s += "p" + std::to_string(i) + " " + std::to_string(i + 7) + tail;
    return s;
}

TEST(ParakeetVocabulary, PiecesByLinePosition) {
    testing_support::TempDir dir;
    // The last row has a leading space, no line ending and the same number as the first row, yet
    // must land at 1024 as "a". The other rows check that a carriage return is stripped.
    dir.write("tokens.txt", lines(1024, "\r\n") + " a 7");
    auto v = pm::load_vocabulary(dir.path());
    // The message is only evaluated when the assertion fails, so error() is not called on a loaded
    // vocabulary.
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ((*v)[0], "p0");
    EXPECT_EQ((*v)[1023], "p1023");
    EXPECT_EQ((*v)[1024], "a");

    // The first case ends in a newline, which does not count as another row. The other two have
    // exactly 1025 rows, so the row count cannot be what rejects them; the empty row is reported
    // counting from 1.
    struct Case {
        std::string content;
        std::string message;
    } cases[] = {
        {lines(1024, "\n"), "Model files mismatch: tokens.txt has 1024 rows, expected 1025"},
        {lines(4, "\n") + "  \n" + lines(1020, "\n"), "Model files mismatch: tokens.txt line 5 is empty"},
        {"\xff\xfe 1\n" + lines(1024, "\n"), "IO error: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        dir.write("tokens.txt", c.content);
        auto r = pm::load_vocabulary(dir.path());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
    }
    testing_support::TempDir empty;
    auto missing = pm::load_vocabulary(empty.path());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "IO error: No such file or directory");
}

}  // namespace
