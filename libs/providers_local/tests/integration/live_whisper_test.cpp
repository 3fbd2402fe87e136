// The streaming Whisper transcriber on a generated model: when it decodes, what it skips, the events
// of its passes, its failures and the bound on a window the gate keeps skipping; a real model when
// one is available.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "providers_local/streaming/counters.hpp"
#include "providers_local/streaming/transcriber.hpp"
#include "support/live_run.hpp"
#include "support/speech.hpp"
#include "testing/onnx/silero_model.hpp"
#include "testing/onnx/whisper_model.hpp"
#include "testing/temp_dir.hpp"

namespace {

using providers_local::DecodedSegment;
using providers_local::WhisperLocal;
using providers_local::streaming::transcriber::Decoded;
using providers_local::streaming::transcriber::StreamingTranscriber;
namespace counters = providers_local::streaming::counters;
using Event = live_asr::LiveEvent;

class LiveWhisper : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testing_support::TempDir;
        // A short text context bounds what a random-weight decode can emit.
        testing_support::whisper::WhisperDims dims;
        dims.n_text_ctx = 64;
        ASSERT_TRUE(testing_support::whisper::write_whisper_model(model(), dims));
        ASSERT_TRUE(testing_support::onnx::silero::write_model(*dir_ / "silero_vad_v5.onnx"));
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::filesystem::path model() { return *dir_ / "ggml-tiny-test.bin"; }
    void SetUp() override {
        counters::reset();
        // Random weights fail every quality threshold; one temperature keeps a decode to one pass.
        ::setenv("TAMSU_WHISPER_TEMP_INC", "0", 1);
    }
    void TearDown() override { ::unsetenv("TAMSU_WHISPER_TEMP_INC"); }

    // The model loaded by an empty first run, so later runs take their chunks one at a time.
    static StreamingTranscriber engine() {
        StreamingTranscriber e(model(), "whisper", std::nullopt, 15000, 1);
        EXPECT_TRUE(live_test::run_engine(e, {}).result);
        counters::reset();
        return e;
    }
    static testing_support::TempDir* dir_;
};
testing_support::TempDir* LiveWhisper::dir_ = nullptr;

using live_test::level;

TEST_F(LiveWhisper, FirstPassAtTheChunkThatCompletes1200Ms) {
    for (const auto& [chunks, passes] : std::vector<std::pair<std::size_t, std::uint64_t>>{{59, 0}, {60, 1}}) {
        counters::reset();
        const auto e = engine();
        const auto run = live_test::run_engine(e, level(chunks, 0));
        ASSERT_TRUE(run.result) << run.result.error();
        const auto c = counters::snapshot();
        EXPECT_EQ(c.passes, passes) << chunks << " chunks";
        if (passes) {
            EXPECT_EQ(c.win, 1200u);
        }
    }
}

TEST_F(LiveWhisper, EnergyGateDecodesOneAudibleSampleAndSkipsSilence) {
    {
        auto chunks = level(60, 0);
        const auto e = engine();
        ASSERT_TRUE(live_test::run_engine(e, chunks).result);
        ASSERT_TRUE(e.loaded_model());
        EXPECT_EQ(e.loaded_model()->library_calls(), 0u);
        EXPECT_DOUBLE_EQ(e.hop_controller()->load(0), 0.0);  // the skipped pass recorded 0 ms
    }
    {
        auto chunks = level(60, 0);
        chunks[30][100] = 66;  // 0.002
        const auto e = engine();
        ASSERT_TRUE(live_test::run_engine(e, chunks).result);
        EXPECT_GT(e.loaded_model()->library_calls(), 0u);
    }
}

// A decoder that answers from a script, one reply per call; the last reply repeats.
struct Script {
    std::vector<Decoded> replies;
    std::shared_ptr<std::atomic<std::size_t>> calls = std::make_shared<std::atomic<std::size_t>>(0);
    providers_local::streaming::transcriber::Decoder decoder() const {
        return [replies = replies, calls = calls](const WhisperLocal&, std::span<const float>, const std::atomic<bool>&) {
            const auto i = calls->fetch_add(1);
            return replies[std::min(i, replies.size() - 1)];
        };
    }
};

TEST_F(LiveWhisper, AgreedWordsBecomeFinalTheRestInterimAndTheEndFlushesIt) {
    Script script{{Decoded{std::vector<DecodedSegment>{{"hello world", 0, 1000}}},
                   Decoded{std::vector<DecodedSegment>{{"hello world again", 0, 1500}}},
                   Decoded{std::vector<DecodedSegment>{{"again", 150, 650}}}}};
    auto e = engine();
    e.with_decoder(script.decoder());
    const auto run = live_test::run_engine(e, level(110, 300));
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_EQ(*script.calls, 3u);  // two hops, then the final pass
    EXPECT_EQ(live_test::described(run), (std::vector<std::string>{"I:hello world@0-1000", "F:hello world@0-1000", "I:again@1000-1500",
                                              "I:again@1000-1500", "F:again@1000-1500"}));
    ASSERT_EQ(run.result->size(), 2u);
    EXPECT_EQ((*run.result)[1].text, "again");
    EXPECT_EQ(counters::snapshot().model_runs, 3u);
    EXPECT_EQ(counters::snapshot().empty_runs, 0u);
}

// Words at the places of the loud stretches of the window, named after the call and their place in
// the window, so that no two hypotheses agree: only the end of speech or the end of input commits.
std::shared_ptr<std::vector<std::size_t>> decode_bursts(StreamingTranscriber& e) {
    auto sizes = std::make_shared<std::vector<std::size_t>>();
    e.with_decoder([sizes](const WhisperLocal&, std::span<const float> samples, const std::atomic<bool>&) {
        const std::size_t call = sizes->size();
        sizes->push_back(samples.size());
        std::vector<DecodedSegment> segments;
        for (const auto& [start, end] : live_test::word_spans(samples))
            segments.push_back({"c" + std::to_string(call) + "w" + std::to_string(segments.size()),
                                static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end)});
        return Decoded{std::move(segments)};
    });
    return sizes;
}

// On a 5 s hop, each phrase is final on the pass that follows its 500 ms of quiet, without agreement,
// and the emptied window gives no word twice. Whether the second phrase's first words are shown before
// its final line (a pass more, so its words are named after a later call) depends on how much audio one
// receive cycle takes after the first pass, so only the finals are fixed.
TEST_F(LiveWhisper, EndOfSpeechCommitsTheWindowOnTheFirstPassAfterTheHangover) {
    auto e = engine();
    e.with_hop_ladder(std::vector<std::int64_t>{5000});
    const auto sizes = decode_bursts(e);
    const auto run = live_test::run_engine(e, live_test::bursts({{2000, 2000}, {2000, 3000}}));
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_FALSE(sizes->empty());
    EXPECT_EQ(sizes->front(), 2500u * 16);
    const auto finals = live_test::finals_described(run);
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_EQ(finals[0], "F:c0w0 c0w1 c0w2 c0w3@0-1900");
    const std::string call = finals[1].substr(2, finals[1].find('w') - 2);  // "c1", or "c2" after a first-words pass
    EXPECT_TRUE(call == "c1" || call == "c2") << finals[1];
    EXPECT_EQ(finals[1], "F:" + call + "w0 " + call + "w1 " + call + "w2 " + call + "w3@4000-5900");
    EXPECT_EQ(run.result->size(), 2u);
}

// Speech after quiet does not wait for the 5 s hop: 700 ms into it the window is decoded and its first
// word shown as interim.
TEST_F(LiveWhisper, SpeechAfterQuietShowsItsFirstWordsBeforeTheHop) {
    auto e = engine();
    e.with_hop_ladder(std::vector<std::int64_t>{5000});
    const auto sizes = decode_bursts(e);
    const auto run = live_test::run_engine(e, live_test::bursts({{0, 1000}, {3000, 1000}}));
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_FALSE(sizes->empty());
    EXPECT_EQ(sizes->front(), 1700u * 16);
    const auto seen = live_test::described(run);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "I:c0w0@1000-1400");
    EXPECT_EQ(seen.back().rfind("F:", 0), 0u) << seen.back();
}

// Pauses shorter than the hangover are speech going on: the first pass waits for the hop, and words
// no two hypotheses agree on stay interim until the end of input.
TEST_F(LiveWhisper, PausesShorterThanTheHangoverDoNotFlush) {
    auto e = engine();
    e.with_hop_ladder(std::vector<std::int64_t>{5000});
    const auto sizes = decode_bursts(e);
    const auto run = live_test::run_engine(e, live_test::bursts(std::vector<std::pair<std::int64_t, std::int64_t>>(6, {1000, 300})));
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_FALSE(sizes->empty());
    EXPECT_EQ(sizes->front(), 5000u * 16);
    const auto seen = live_test::described(run);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front().rfind("I:", 0), 0u) << seen.front();
    EXPECT_EQ(seen.back().rfind("F:", 0), 0u) << seen.back();
    EXPECT_NE(seen.back().find("@0-7400"), std::string::npos) << seen.back();
    EXPECT_EQ(live_test::events_of<Event::Final>(run).size(), 1u);
}

TEST_F(LiveWhisper, DecodeErrorIsReportedAndTheRunGoesOn) {
    Script script{{Decoded{std::unexpected(std::string("boom"))}, Decoded{std::vector<DecodedSegment>{}}}};
    auto e = engine();
    e.with_decoder(script.decoder());
    const auto run = live_test::run_engine(e, level(60, 300));
    ASSERT_TRUE(run.result);
    const auto errors = live_test::events_of<Event::Error>(run);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->message, "whisper: boom");
    EXPECT_EQ(*script.calls, 2u);
}

// A decode in flight when its runtime shuts down is told to stop and the model's decode ends at its
// next step: every thread of the runtime ends, none is left decoding on its own.
TEST_F(LiveWhisper, ADecodeInFlightEndsWhenItsRuntimeShutsDown) {
    struct Seen {
        std::atomic<bool> started{false};
        std::mutex mutex;
        std::optional<Decoded> answer;
    };
    auto seen = std::make_shared<Seen>();
    auto e = engine();
    e.with_decoder([seen](const WhisperLocal& model, std::span<const float> samples, const std::atomic<bool>& stop) {
        seen->started = true;
        // Busy until the stop comes; the count only ends a test whose stop never comes.
        for (int i = 0; i < 120'000 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Decoded answer = model.decode(samples, &stop);
        std::lock_guard lock(seen->mutex);
        seen->answer = answer;
        return answer;
    });
    live_asr::LiveRuntime runtime(1);
    auto [audio_tx, audio_rx] = live_asr::make_channel<live_asr::AudioChunk>(runtime.executor(), live_asr::kUnbounded);
    auto [events_tx, events_rx] = live_asr::make_channel<live_asr::LiveEvent>(runtime.executor(), live_asr::kEventCapacity);
    auto drive = [](const StreamingTranscriber& engine, live_asr::AudioReceiver rx, live_asr::EventSender tx) -> asio::awaitable<void> {
        auto running = engine.run(16000, std::move(rx), std::move(tx));
        (void)co_await std::move(running);
    };
    asio::co_spawn(runtime.executor(), drive(e, std::move(audio_rx), std::move(events_tx)), asio::detached);
    for (auto& chunk : level(60, 300)) audio_tx.try_send(std::move(chunk));
    for (int i = 0; i < 120'000 && !seen->started.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(seen->started.load());

    EXPECT_TRUE(runtime.shutdown(std::chrono::seconds(60)));
    std::lock_guard lock(seen->mutex);
    ASSERT_TRUE(seen->answer.has_value());
    ASSERT_FALSE(seen->answer->has_value());
    EXPECT_EQ(seen->answer->error(), providers_local::WHISPER_DECODE_STOPPED);
}

TEST_F(LiveWhisper, EmptyDecodeWithSpeechInTheGateMarksTheWindow) {
    Script script{{Decoded{std::vector<DecodedSegment>{}}}};
    auto e = engine();
    e.with_decoder(script.decoder()).with_vad(*dir_ / "silero_vad_v5.onnx");
    const auto run = live_test::run_engine(e, level(60, 16000));
    ASSERT_TRUE(run.result);
    const auto marks = live_test::events_of<Event::PossibleMissedSpeech>(run);
    ASSERT_FALSE(marks.empty());
    EXPECT_EQ(marks[0]->start_ms, 0u);
    EXPECT_EQ(marks[0]->end_ms, 1200u);
    EXPECT_TRUE(live_test::events_of<Event::Interim>(run).empty());
    EXPECT_GT(counters::snapshot().model_runs, 0u);
    EXPECT_EQ(counters::snapshot().empty_runs, counters::snapshot().model_runs);
}

// The window of a track the gate keeps skipping stays within its cap, and the speech that follows is
// still decoded whole.
TEST_F(LiveWhisper, SkippedPassesKeepTheWindowWithinItsCap) {
    auto sizes = std::make_shared<std::vector<std::size_t>>();
    auto e = engine();
    e.with_decoder([sizes](const WhisperLocal&, std::span<const float> samples, const std::atomic<bool>&) {
        sizes->push_back(samples.size());
        return Decoded{std::vector<DecodedSegment>{}};
    });
    auto chunks = level(2000, 0);  // 40 s of digital silence
    for (auto& c : level(50, 300)) chunks.push_back(c);  // then 1 s of sound
    const auto run = live_test::run_engine(e, chunks);
    ASSERT_TRUE(run.result);
    const auto c = counters::snapshot();
    EXPECT_LE(c.win, 16000u);  // the cap plus at most one hop
    ASSERT_FALSE(sizes->empty());
    EXPECT_LE(sizes->front(), 16000u * 16);
    EXPECT_GE(sizes->front(), 15000u * 16);
}

TEST_F(LiveWhisper, LoadFailureEndsTheRunWithoutEvents) {
    StreamingTranscriber e(*dir_ / "missing.bin", "whisper", std::nullopt, 15000, 1);
    const auto run = live_test::run_engine(e, level(10, 0));
    ASSERT_FALSE(run.result);
    EXPECT_NE(run.result.error().find("not found"), std::string::npos) << run.result.error();
    EXPECT_TRUE(run.events.empty());
}

TEST_F(LiveWhisper, RealModelAtRealTimeGivesInterimThenFinalWords) {
    const char* models = std::getenv("TAMSU_TEST_MODELS_DIR");
    const std::filesystem::path real = models ? std::filesystem::path(models) / "ggml-base.en.bin" : std::filesystem::path();
    if (!models || !std::filesystem::is_regular_file(real))
        GTEST_SKIP() << "no real Whisper model: set TAMSU_TEST_MODELS_DIR to a folder holding ggml-base.en.bin";
    testing_support::TempDir dir;
    auto speech = live_test::speak(dir.path(), "The quick brown fox jumps over the lazy dog");
    if (!speech) GTEST_SKIP() << "espeak-ng or sox is not available";
    speech->resize(speech->size() + 3 * 16000, 0);
    StreamingTranscriber e(real, "whisper", std::string("en"), 15000, 4);
    const auto run = live_test::run_engine(e, live_test::chunks_of(*speech), std::chrono::milliseconds(20));
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_FALSE(live_test::events_of<Event::Interim>(run).empty());
    std::string finals;
    for (const auto* f : live_test::events_of<Event::Final>(run)) finals += f->segment.text + " ";
    for (const char* word : {"quick", "brown", "fox", "lazy", "dog"}) EXPECT_NE(finals.find(word), std::string::npos) << finals;
}

}  // namespace
