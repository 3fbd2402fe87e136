// The batch engine contract: the 16 kHz loader, the OS-managed placeholder, the engine error texts.
#include <gtest/gtest.h>

#include "providers_local/batch_engine.hpp"
#include "providers_local/local_asr_error.hpp"
#include "testing/stub_batch_engine.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

using providers_local::LocalAsrError;

TEST(ReadWav16k, OtherRatesAreRefusedWithTheRateAndPath) {
    testing_support::TempDir dir;
    const auto path = dir / "a.wav";
    // The file itself is valid, so the refusal can only come from its rate: the loader does not
    // resample.
    ASSERT_TRUE(wav::write_wav_i16(path, std::vector<std::int16_t>(480, 100), 48000).has_value());
    auto r = providers_local::read_wav_16k(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "whisper_local expects 16 kHz audio; got 48000 Hz (" + path.string() + ")");
}

TEST(ReadWav16k, SamplesAsFloatsAndReaderFailuresPrefixed) {
    testing_support::TempDir dir;
    const auto path = dir / "b.wav";
    ASSERT_TRUE(wav::write_wav_i16(path, {16384, -32768}, 16000).has_value());
    auto r = providers_local::read_wav_16k(path);
    ASSERT_TRUE(r.has_value()) << r.error();
    // Samples are divided by 32768: 16384 gives 0.5 and -32768 gives -1, both exact.
    EXPECT_EQ(*r, (std::vector<float>{0.5f, -1.0f}));
    auto missing = providers_local::read_wav_16k(dir / "none.wav");
    ASSERT_FALSE(missing.has_value());
    // Only the prefix with the path is fixed here; the reason after it is the reader's own
    // wording.
    EXPECT_TRUE(missing.error().starts_with("wav " + (dir / "none.wav").string() + ": ")) << missing.error();
}

TEST(SpeechAnalyzer, PlaceholderFailsEveryCall) {
    providers_local::SpeechAnalyzerLocal engine;
    EXPECT_EQ(engine.id(), "speechanalyzer_local");
    EXPECT_EQ(engine.model(), "Apple SpeechAnalyzer");
    // The path does not exist, yet the error names the platform: the placeholder answers without
    // reporting on the file.
    auto r = engine.transcribe("/nonexistent.wav", "en");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(providers_http::fmt_provider_error(r.error()), "SpeechAnalyzer is macOS-only");
}

TEST(StubBatchEngine, OneSegmentSpanningEachFileAndFailuresByPathSuffix) {
    testing_support::TempDir dir;
    const auto stereo = dir / "chunks/0002/system.wav";
    const auto half = dir / "chunks/0002/mic.wav";
    std::filesystem::create_directories(stereo.parent_path());
    ASSERT_TRUE(wav::write_wav_i16(half, std::vector<std::int16_t>(8000, 100), 16000).has_value());
    ASSERT_TRUE(wav::write_wav_i16(stereo, std::vector<std::int16_t>(48000, 100), 48000).has_value());
    // The second argument is the end of a path that must fail. The microphone file in the same
    // folder does not end that way, so it succeeds.
    testing_support::StubBatchEngine engine("hello there", "0002/system.wav");
    EXPECT_EQ(engine.id(), "stub_local");
    EXPECT_EQ(engine.model(), "stub");
    auto mic = engine.transcribe(half, std::nullopt);
    ASSERT_TRUE(mic.has_value());
    // 8000 samples at 16000 Hz last 500 ms, so the segment runs from 0 to 500. The length comes
    // from the file, the text from the constructor.
    EXPECT_EQ(*mic, (std::vector<records::Segment>{{0, 500, "hello there", std::nullopt, std::nullopt}}));
    auto sys = engine.transcribe(stereo, "en");
    // The file is well formed and a language is given, so the suffix alone makes this call fail.
    ASSERT_FALSE(sys.has_value());
    EXPECT_EQ(providers_http::fmt_provider_error(sys.error()), "stub engine failed on " + stereo.string());
    // A file without a readable header still gets its segment, of no length.
    auto none = engine.transcribe(dir / "none.wav", std::nullopt);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->at(0).end_ms, 0u);
    // Calls are recorded in order whatever their outcome, including the failed one and the one for
    // a file that was never written.
    EXPECT_EQ(engine.calls(), (std::vector<std::filesystem::path>{half, stereo, dir / "none.wav"}));
}

TEST(LocalAsrErrorText, EachVariantRendersWithItsPrefix) {
    EXPECT_EQ(LocalAsrError::mismatch("x").message(), "Model files mismatch: x");
    // An empty detail leaves the prefix with its colon and trailing space.
    EXPECT_EQ(LocalAsrError::ort("").message(), "Ort error: ");
    EXPECT_EQ(LocalAsrError::io("No such file or directory").message(), "IO error: No such file or directory");
    // A shape error carries a kind instead of free text; the message gives the kind's name and
    // then a fixed phrase.
    EXPECT_EQ(LocalAsrError::shape_error(providers_local::ShapeErrorKind::IncompatibleShape).message(),
              "ShapeError/IncompatibleShape: incompatible shapes");
}

}  // namespace
