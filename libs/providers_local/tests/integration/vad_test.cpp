// The Silero voice-activity gate: which samples it analyses, its threshold, its failures, the marker
// it sends, and the real model on speech, silence and faint noise.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <random>

#include "live_asr/runtime.hpp"
#include "providers_local/streaming/emit.hpp"
#include "providers_local/streaming/vad.hpp"
#include "support/speech.hpp"
#include "testing/log_lines.hpp"
#include "testing/onnx/silero_model.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace vad = providers_local::streaming::vad;
using vad::Speech;

class SileroGate : public ::testing::Test {
protected:
    // Both models are written once and shared, while each test builds its own gate, so a
    // remembered load failure can't reach another test. The broken model lacks its state output,
    // so it loads but can't complete a run.
    static void SetUpTestSuite() {
        dir_ = new testing_support::TempDir;
        ASSERT_TRUE(testing_support::onnx::silero::write_model(*dir_ / "silero_vad_v5.onnx"));
        ASSERT_TRUE(testing_support::onnx::silero::write_model(*dir_ / "broken.onnx", {.with_state_output = false}));
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::filesystem::path generated() { return *dir_ / "silero_vad_v5.onnx"; }
    static testing_support::TempDir* dir_;
};
testing_support::TempDir* SileroGate::dir_ = nullptr;

// The generated model's probability is a frame's peak: one loud sample makes its frame speech.
std::vector<float> one_peak(std::size_t n, std::size_t at, float value = 0.9f) {
    // A position at or past the end leaves the buffer silent.
    std::vector<float> s(n, 0.0f);
    if (at < n) s[at] = value;
    return s;
}

TEST_F(SileroGate, AnalysesWholeFramesOfTheLastSecondAndAHalf) {
    struct Case {
        std::size_t samples, peak_at;
        Speech want;
    };
    // The gate takes the last 24000 samples and cuts them into frames of 512, giving 46 whole
    // frames, or 23552 samples; the remaining 448 are ignored. With 30000 samples it starts at
    // 6000 and ends at 6000 + 23552 - 1 = 29551, so peaks at 5999 and 29552 are missed. With 1000
    // samples there is one frame, 0 to 511. With 511 there is none, which answers No and not
    // Unavailable.
    const std::vector<Case> cases{
        {30000, 5999, Speech::No},  {30000, 6000, Speech::Yes},  {30000, 29551, Speech::Yes},
        {30000, 29552, Speech::No}, {1000, 511, Speech::Yes},    {1000, 512, Speech::No},
        {511, 0, Speech::No},       {24000, 0, Speech::Yes},     {24000, 23551, Speech::Yes},
    };
    // One gate answers every case, so a Yes that lingered into the next call would turn a later No
    // wrong.
    vad::SharedVad gate(generated());
    for (const auto& c : cases)
        EXPECT_EQ(gate.detect_speech(one_peak(c.samples, c.peak_at)), c.want) << c.samples << " samples, peak at " << c.peak_at;
}

TEST_F(SileroGate, ExactlyTheThresholdIsNotSpeech) {
    vad::SharedVad gate(generated());
    // 4096 samples make eight whole frames, each with a peak of exactly 0.4f. The comparison is
    // strict, so a probability equal to the threshold isn't speech and the slightly larger float
    // below is.
    EXPECT_EQ(gate.detect_speech(std::vector<float>(4096, 0.4f)), Speech::No);
    EXPECT_EQ(gate.detect_speech(std::vector<float>(4096, 0.40001f)), Speech::Yes);
}

TEST_F(SileroGate, MissingModelTurnsTheGateOffWithOneWarning) {
    // Capturing starts before the gate is built, so a warning from the constructor would be
    // counted along with those from the calls.
    testing_support::LogLines logs;
    const auto missing = *dir_ / "nope" / "silero_vad_v5.onnx";
    vad::SharedVad gate(missing);
    EXPECT_EQ(gate.detect_speech(one_peak(2000, 10)), Speech::Unavailable);
    EXPECT_EQ(gate.detect_speech(one_peak(2000, 10)), Speech::Unavailable);
    const auto warned = logs.matching("markers off");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0], "WARN providers_local::streaming::vad faint-audio marker: silero load failed (File at `" + missing.string() +
                             "` does not exist); markers off");
}

TEST_F(SileroGate, ARunFailureAnswersNoAndIsRetriedNextTime) {
    testing_support::LogLines logs;
    vad::SharedVad gate(*dir_ / "broken.onnx");
    // Unlike a model that can't be loaded, a failed run answers No and leaves the gate on. Each
    // call runs the model again and logs its own line, hence two lines for two calls.
    EXPECT_EQ(gate.detect_speech(one_peak(2000, 10)), Speech::No);
    EXPECT_EQ(gate.detect_speech(one_peak(2000, 10)), Speech::No);
    EXPECT_EQ(logs.matching("silero vad: missing stateN; skipping marker").size(), 2u);
}

// The marker: a blocking detection, then PossibleMissedSpeech over the whole window.
std::vector<live_asr::LiveEvent> mark(std::shared_ptr<vad::SharedVad> gate, std::vector<float> window, std::int64_t start,
                                      std::uint32_t duration) {
    live_asr::LiveRuntime runtime(1);
    // Nothing is read until the coroutine has ended, so the channel's capacity must hold every
    // event that one marking sends.
    auto [tx, rx] = live_asr::make_channel<live_asr::LiveEvent>(runtime.executor(), 8);
    // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
    // coroutine's own frame, while captures would be destroyed with the temporary lambda before
    // the coroutine had finished.
    auto done = asio::co_spawn(
        runtime.executor(),
        [](std::vector<float> w, std::shared_ptr<vad::SharedVad> g, std::int64_t s, std::uint32_t d,
           live_asr::EventSender tx) -> asio::awaitable<void> {
            auto marking = providers_local::streaming::emit::mark_faint_audio(w, g, s, d, tx);
            co_await std::move(marking);
        }(std::move(window), std::move(gate), start, duration, tx),
        asio::use_future);
    // Waits for the coroutine and rethrows its exception, if it threw one. After that no more
    // events can arrive, so the loop can take what is queued without waiting.
    done.get();
    std::vector<live_asr::LiveEvent> out;
    while (auto e = rx.try_take()) out.push_back(std::move(*e));
    return out;
}

TEST_F(SileroGate, MarkerCoversTheWholeWindowFromZeroAtTheEarliest) {
    const auto gate = std::make_shared<vad::SharedVad>(generated());
    // The start is raised to 0 before the duration is added: the end is 0 + 1500 = 1500, not -200
    // + 1500 = 1300.
    const auto events = mark(gate, one_peak(24000, 23000), -200, 1500);
    ASSERT_EQ(events.size(), 1u);
    const auto& m = std::get<live_asr::LiveEvent::PossibleMissedSpeech>(events[0].value);
    EXPECT_EQ(m.start_ms, 0u);
    EXPECT_EQ(m.end_ms, 1500u);
    EXPECT_TRUE(mark(gate, std::vector<float>(24000, 0.0f), 4000, 1500).empty());
    EXPECT_TRUE(mark(nullptr, one_peak(24000, 23000), 0, 1500).empty());  // no gate: never a marker
}

TEST(SileroRealModel, SpeechYesSilenceAndFaintNoiseNo) {
    const std::filesystem::path model = TAMSU_SILERO_TEST_MODEL;
    if (!std::filesystem::is_regular_file(model))
        GTEST_SKIP() << "no real Silero model at " << model << " (scripts/setup fetches it)";
    testing_support::TempDir dir;
    const auto speech = live_test::speak(dir.path(), "Let us review the budget for the next quarter before Friday");
    if (!speech) GTEST_SKIP() << "espeak-ng or sox is not available";
    vad::SharedVad gate(model);
    EXPECT_EQ(gate.detect_speech(live_test::to_float(*speech)), Speech::Yes);
    // Three seconds of samples, of which the gate looks at the last one and a half.
    EXPECT_EQ(gate.detect_speech(std::vector<float>(48000, 0.0f)), Speech::No);
    // A fixed seed gives the same noise on every run with a given standard library.
    std::mt19937 gen(3);
    std::normal_distribution<float> noise(0.0f, 0.001f);  // about -60 dBFS
    std::vector<float> faint(48000);
    for (auto& v : faint) v = noise(gen);
    EXPECT_EQ(gate.detect_speech(faint), Speech::No);
}

}  // namespace
