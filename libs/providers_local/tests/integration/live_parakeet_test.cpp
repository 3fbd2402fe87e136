// The live Parakeet engine over generated graphs: the commit horizon, the end of input, a decode that
// fails, silence, and a model that does not load. The words come from a scripted decoder where a test
// needs to know them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "providers_local/parakeet/realtime.hpp"
#include "providers_local/streaming/counters.hpp"
#include "support/live_run.hpp"
#include "support/speech.hpp"
#include "testing/onnx/parakeet_models.hpp"
#include "testing/temp_dir.hpp"

namespace {

using providers_local::LocalAsrError;
using providers_local::parakeet::realtime::ParakeetRealtime;
using providers_local::parakeet::realtime::Words;
using providers_local::streaming::TimedWord;
namespace pm = providers_local::parakeet::model;
using Event = live_asr::LiveEvent;

class LiveParakeet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testing_support::TempDir;
        ASSERT_TRUE(testing_support::onnx::parakeet::write_parakeet_model(*dir_ / "model"));
    }
    static void TearDownTestSuite() { delete dir_; }

    // Loaded by an empty first run, so later runs take their chunks one at a time.
    static ParakeetRealtime engine(pm::ParakeetTune tune) {
        ParakeetRealtime e(*dir_ / "model", "TDT 0.6B v2 (int8)", tune);
        EXPECT_TRUE(live_test::run_engine(e, {}).result);
        return e;
    }
    static testing_support::TempDir* dir_;
};
testing_support::TempDir* LiveParakeet::dir_ = nullptr;

using live_test::described;
using live_test::level;

TEST_F(LiveParakeet, FirstPassAtTheHopIsAllInterimAndTheEndMakesItFinal) {
    auto sizes = std::make_shared<std::vector<std::size_t>>();
    auto e = engine({1, 20, 3, 5, false});
    e.with_decoder([sizes](const pm::ParakeetModel&, std::span<const float> samples) {
        sizes->push_back(samples.size());
        return Words{std::vector<TimedWord>{{"one", 0, 400}, {"two", 1000, 1400}, {"three", 2500, 2900}}};
    });
    const auto run = live_test::run_engine(e, level(150, 300));
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_EQ(sizes->size(), 2u);          // the hop, then the end of input
    EXPECT_EQ(sizes->front(), 3u * 16000);  // 3000 ms moved into the window
    // Horizon 3000 - 5000: nothing final at the first pass; at the end every word is.
    EXPECT_EQ(described(run), (std::vector<std::string>{"I:one two three@0-2900", "F:one two three@0-2900"}));
    ASSERT_EQ(run.result->size(), 1u);
}

// Words at the places of the loud stretches of the window, named after their start.
std::shared_ptr<std::vector<std::size_t>> decode_bursts(ParakeetRealtime& e) {
    auto sizes = std::make_shared<std::vector<std::size_t>>();
    e.with_decoder([sizes](const pm::ParakeetModel&, std::span<const float> samples) {
        sizes->push_back(samples.size());
        std::vector<TimedWord> words;
        for (const auto& [start, end] : live_test::word_spans(samples)) words.push_back({"w" + std::to_string(start), start, end});
        return Words{std::move(words)};
    });
    return sizes;
}

// With a margin of 8 s and a hop of 5 s, each phrase is final on the pass that follows its 500 ms of
// quiet, once, and later passes over the same audio add nothing. Whether the second phrase's first
// words are shown before its final line depends on how much audio one receive cycle takes after the
// first pass, so only the finals are fixed.
TEST_F(LiveParakeet, EndOfSpeechCommitsTheWindowOnTheFirstPassAfterTheHangover) {
    auto e = engine({1, 20, 5, 8, false});
    const auto sizes = decode_bursts(e);
    const auto run = live_test::run_engine(e, live_test::bursts({{2000, 2000}, {2000, 3000}}));
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_FALSE(sizes->empty());
    EXPECT_EQ(sizes->front(), 2500u * 16);
    EXPECT_EQ(live_test::finals_described(run), (std::vector<std::string>{"F:w0 w500 w1000 w1500@0-1900", "F:w4000 w4500 w5000 w5500@4000-5900"}));
    EXPECT_EQ(run.result->size(), 2u);
}

// Speech after quiet does not wait for the 5 s hop: 700 ms into it the window is decoded and its first
// word shown as interim.
TEST_F(LiveParakeet, SpeechAfterQuietShowsItsFirstWordsBeforeTheHop) {
    auto e = engine({1, 20, 5, 8, false});
    const auto sizes = decode_bursts(e);
    const auto run = live_test::run_engine(e, live_test::bursts({{0, 1000}, {3000, 1000}}));
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_FALSE(sizes->empty());
    EXPECT_EQ(sizes->front(), 1700u * 16);
    const auto seen = described(run);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "I:w1000@1000-1400");
    EXPECT_EQ(seen.back(), "F:w1000 w1500 w2000 w2500 w3000 w3500@1000-3900");
}

// Pauses shorter than the hangover are speech going on: the first pass waits for the hop and the
// margin keeps every word interim until the end of input.
TEST_F(LiveParakeet, PausesShorterThanTheHangoverDoNotFlush) {
    auto e = engine({1, 20, 5, 8, false});
    const auto sizes = decode_bursts(e);
    const auto run = live_test::run_engine(e, live_test::bursts(std::vector<std::pair<std::int64_t, std::int64_t>>(6, {1000, 300})));
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_FALSE(sizes->empty());
    EXPECT_EQ(sizes->front(), 5000u * 16);
    const auto seen = described(run);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front().rfind("I:", 0), 0u) << seen.front();
    EXPECT_EQ(seen.back(), "F:w0 w500 w1300 w1800 w2600 w3100 w3900 w4400 w5200 w5700 w6500 w7000@0-7400");
    EXPECT_EQ(live_test::events_of<Event::Final>(run).size(), 1u);
}

TEST_F(LiveParakeet, SilentWindowIsNeverDecoded) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto e = engine({1, 10, 2, 5, false});
    e.with_decoder([calls](const pm::ParakeetModel&, std::span<const float>) {
        ++*calls;
        return Words{std::vector<TimedWord>{{"ghost", 0, 100}}};
    });
    const auto run = live_test::run_engine(e, level(500, 28));  // 10 s just below the gate
    ASSERT_TRUE(run.result);
    EXPECT_EQ(*calls, 0);
    EXPECT_TRUE(run.events.empty());
}

// A failed decode commits nothing: once the window is full, the audio it holds is decoded again
// before any of it leaves, so the first seconds are transcribed once the decoder recovers.
TEST_F(LiveParakeet, FailedDecodeDoesNotCommitItsAudio) {
    constexpr std::size_t kFull = 10 * 16000;
    auto e = engine({1, 10, 3, 5, false});
    e.with_decoder([](const pm::ParakeetModel&, std::span<const float> samples) -> Words {
        if (samples.size() < kFull) return std::unexpected(LocalAsrError::ort("not yet"));
        std::vector<TimedWord> words;
        for (int k = 0; k < 10; ++k) words.push_back({"w" + std::to_string(k), k * 1000, k * 1000 + 500});
        return words;
    });
    const auto run = live_test::run_engine(e, level(600, 300));  // 12 s
    ASSERT_TRUE(run.result);
    const auto errors = live_test::events_of<Event::Error>(run);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0]->message, "parakeet: Ort error: not yet");
    const auto finals = live_test::events_of<Event::Final>(run);
    ASSERT_FALSE(finals.empty());
    EXPECT_EQ(finals[0]->segment.start_ms, 0u);
    EXPECT_EQ(finals[0]->segment.text.rfind("w0 w1", 0), 0u) << finals[0]->segment.text;
}

TEST_F(LiveParakeet, RealDecodeOnGeneratedGraphsRuns) {
    auto e = engine({1, 10, 2, 5, false});
    const auto run = live_test::run_engine(e, level(150, 3000));
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_TRUE(live_test::events_of<Event::Error>(run).empty());
    EXPECT_GT(providers_local::streaming::counters::snapshot().passes, 0u);
}

TEST_F(LiveParakeet, LoadFailureEndsEveryRunWithTheModelText) {
    testing_support::TempDir bad;
    ASSERT_TRUE(testing_support::onnx::parakeet::write_parakeet_model(bad / "m", {}, {"tokens.txt"}));
    ParakeetRealtime e(bad / "m", "TDT 0.6B v2 (int8)", {1, 10, 2, 5, false});
    for (int i = 0; i < 2; ++i) {
        const auto run = live_test::run_engine(e, level(5, 0));
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().rfind("IO error: ", 0), 0u) << run.result.error();
        EXPECT_TRUE(run.events.empty());
    }
}

TEST_F(LiveParakeet, RealModelTranscribesSpeech) {
    const char* models = std::getenv("TAMSU_TEST_MODELS_DIR");
    const std::filesystem::path real = models ? std::filesystem::path(models) / "parakeet-tdt-0.6b-v2-int8" : std::filesystem::path();
    if (!models || !std::filesystem::is_directory(real))
        GTEST_SKIP() << "no real Parakeet model: set TAMSU_TEST_MODELS_DIR to a folder holding parakeet-tdt-0.6b-v2-int8/";
    testing_support::TempDir dir;
    auto speech = live_test::speak(dir.path(), "The quick brown fox jumps over the lazy dog");
    if (!speech) GTEST_SKIP() << "espeak-ng or sox is not available";
    ParakeetRealtime e(real, "TDT 0.6B v2 (int8)", {4, 15, 5, 8, false});
    const auto run = live_test::run_engine(e, live_test::chunks_of(*speech));
    ASSERT_TRUE(run.result) << run.result.error();
    std::string finals;
    for (const auto* f : live_test::events_of<Event::Final>(run)) finals += f->segment.text + " ";
    for (const char* word : {"quick", "brown", "fox", "lazy", "dog"}) EXPECT_NE(finals.find(word), std::string::npos) << finals;
}

}  // namespace
