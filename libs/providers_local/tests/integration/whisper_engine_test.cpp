// The Whisper engine over a generated random-weight model: loading, decoding both forms, the
// failures that never reach the library, and a clean standard error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "providers_local/whisper_engine.hpp"
#include "support/stderr_capture.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/log_capture.hpp"
#include "testing/onnx/whisper_model.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

using providers_local::WhisperLocal;

// The model is generated once for the whole suite and its weights are random, so the decoded text
// can't be predicted. The tests check properties of the segments, messages and call counts
// instead. All files go into the one shared folder, so a test that reuses another's file name
// overwrites that file.
class WhisperEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testing_support::TempDir();
        ASSERT_TRUE(testing_support::whisper::write_whisper_model(model_path()).has_value());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::filesystem::path model_path() { return *dir_ / "ggml-tiny-test.bin"; }
    // Writes a steady 220 Hz tone, not speech, with a peak of 6000 out of 32767. Sixteen samples
    // per millisecond means 16 kHz, so 2000 ms gives 32000 samples.
    static std::filesystem::path speech_wav(const std::string& name, std::size_t ms) {
        std::vector<std::int16_t> s(ms * 16);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<std::int16_t>(6000.0 * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 16000.0));
        const auto p = *dir_ / name;
        EXPECT_TRUE(wav::write_wav_i16(p, s, 16000).has_value());
        return p;
    }
    static inline testing_support::TempDir* dir_ = nullptr;
};

TEST_F(WhisperEngine, LoadsAndDecodesBothFormsWithStandardErrorEmpty) {
    testing_support::LogCapture log;
    // Standard error is captured from before the load until after both decodes. No ASSERT may
    // stand in between, because it would return before the capture is finished; the check of
    // engine is a plain if for that reason.
    StderrCapture capture(*dir_ / "stderr.txt");
    auto engine = WhisperLocal::load(model_path(), 2);
    std::expected<std::vector<records::Segment>, providers_local::ProviderError> batch;
    std::expected<std::vector<providers_local::DecodedSegment>, std::string> live;
    if (engine) {
        batch = engine->transcribe(speech_wav("tone.wav", 2000), std::nullopt);
        const std::vector<float> slice(16000, 0.01f);
        live = engine->decode(slice);
    }
    const std::string printed = capture.finish();
    // Must come before the checks of batch and live: both start out as successful empty results,
    // which they would still be if the load had failed.
    ASSERT_TRUE(engine.has_value()) << engine.error();
    EXPECT_EQ(engine->id(), "whisper_local");
    // The model's name is the file name without its folder and extension.
    EXPECT_EQ(engine->model(), "ggml-tiny-test");
    ASSERT_TRUE(batch.has_value()) << providers_http::fmt_provider_error(batch.error());
    ASSERT_TRUE(live.has_value()) << live.error();
    // Either list may be empty with random weights, and then its loop checks nothing; what must
    // hold is that any segment that does appear is well formed.
    for (const auto& s : *batch) {
        EXPECT_FALSE(providers_local::whisper_detail::is_non_speech_marker(s.text)) << s.text;
        EXPECT_LE(s.start_ms, s.end_ms);
        EXPECT_FALSE(s.confidence.has_value());
    }
    for (const auto& s : *live) EXPECT_FALSE(providers_local::whisper_detail::is_non_speech_marker(s.text)) << s.text;
    // One call for the file and one for the slice.
    EXPECT_EQ(engine->library_calls(), 2u);
    EXPECT_EQ(printed, "");
    // The library's own lines reached the program's log.
    EXPECT_FALSE(log.matching("whisper_log_hook").empty());
}

TEST_F(WhisperEngine, EmptyInputsNeverReachTheLibrary) {
    auto engine = WhisperLocal::load(model_path(), 1);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    const auto empty = *dir_ / "empty.wav";
    // A valid WAV file with a header and no samples, which is a success with no segments and not
    // an error.
    ASSERT_TRUE(wav::write_wav_i16(empty, {}, 16000).has_value());
    auto r = engine->transcribe(empty, "en");
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
    auto live = engine->decode({});
    ASSERT_TRUE(live.has_value());
    EXPECT_TRUE(live->empty());
    EXPECT_EQ(engine->library_calls(), 0u);
}

TEST_F(WhisperEngine, WrongRateAndNulLanguageFailWithMessages) {
    auto engine = WhisperLocal::load(model_path(), 1);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    const auto wav48 = *dir_ / "48k.wav";
    // 4800 samples at 48000 Hz, a tenth of a second. The rate is the only thing wrong with this
    // file.
    ASSERT_TRUE(wav::write_wav_i16(wav48, std::vector<std::int16_t>(4800, 1000), 48000).has_value());
    auto r = engine->transcribe(wav48, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(providers_http::fmt_provider_error(r.error()),
              "whisper_local expects 16 kHz audio; got 48000 Hz (" + wav48.string() + ")");
    // The explicit length is needed to keep the NUL: built from the literal alone, the string
    // would end there and be just "e", and the check would not be reached.
    auto nul = engine->transcribe(speech_wav("nul.wav", 500), std::string("e\0n", 3));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().text, "whisper language code contains a NUL byte");
    EXPECT_FALSE(engine->set_language(std::string("e\0n", 3)).has_value());
    // Covers all three attempts above: the rate and the language are both checked before the
    // library is called.
    EXPECT_EQ(engine->library_calls(), 0u);
}

TEST_F(WhisperEngine, LoadFailuresCarryThePath) {
    // A folder exists but isn't a file, and it gets the same "not found" text, so the check asks
    // for more than existence.
    auto dir = WhisperLocal::load(dir_->path(), 1);
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error(), "whisper model file not found: " + dir_->path().string() +
                               " (run `tamsu download-model base.en`)");
    // This file exists and is readable, so the failure comes from loading it and the message names
    // its path and the cause.
    const auto junk = dir_->write("ggml-junk.bin", "not a model");
    testing_support::LogCapture log;
    auto bad = WhisperLocal::load(junk, 1);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "load whisper model " + junk.string() + ": Failed to create a new whisper context.");
    // The words become an initial prompt, joined by commas and closed with a full stop.
    auto vocab = providers_local::build_batch_whisper(model_path(), {"Tamsu", "Parakeet"});
    ASSERT_TRUE(vocab.has_value());
    EXPECT_EQ(vocab->initial_prompt(), "Meeting context — Tamsu, Parakeet.");
    // Only the range is checked, as this builder is given no thread count and chooses one itself.
    EXPECT_GE(vocab->threads(), 1);
    EXPECT_LE(vocab->threads(), 8);
}

// A model file cut short, as an interrupted copy leaves it, fails to load with a text that says what
// to do, whether the library refuses it or would take it (a file cut before its first tensor is an
// "empty model" to the library, which throws at the first decode); nothing escapes the load.
TEST_F(WhisperEngine, AModelCutShortFailsWithAnActionableText) {
    // The lengths below are derived from the generated file's own size, so they follow if the
    // generated model changes; only the 1000 is fixed and must stay inside the mel filters.
    const std::string whole = testing_support::read_file(model_path());
    const std::string refused = "Failed to create a new whisper context.";
    const std::string damaged = "the file is damaged or not a Whisper model (";
    struct Row {
        std::size_t length;
        std::string want;  // the start of the text after "load whisper model <path>: "
    };
    // The second row is refused by the library itself. One byte less than the whole cuts into the
    // data of the last tensor. One byte more leaves that data complete, and the extra byte is then
    // read as the start of another tensor's header, which can't be finished.
    const Row rows[] = {
        {1000, damaged + "it ends inside the mel filters)"},
        {whole.size() / 2, refused},
        {whole.size() - 1, damaged + "it ends inside the data of a tensor)"},
        {whole.size() + 1, damaged + "it ends inside a tensor header)"},
    };
    testing_support::LogCapture log;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        // Shortens or lengthens as the row asks: for a file of 10 bytes, a length of 9 keeps the
        // first 9 and a length of 11 appends one zero byte.
        const std::string bytes = row.length <= whole.size() ? whole.substr(0, row.length) : whole + std::string(row.length - whole.size(), '\0');
        const auto cut = dir_->write("cut-" + std::to_string(row.length) + ".bin", bytes);
        auto loaded = WhisperLocal::load(cut, 1);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_TRUE(loaded.error().starts_with("load whisper model " + cut.string() + ": " + row.want)) << loaded.error();
        // Only the texts about a damaged file must end with the advice; for the library's own
        // refusal just the beginning is checked.
        if (row.want != refused) {
            EXPECT_TRUE(loaded.error().ends_with("; download the model again or choose another one")) << loaded.error();
        }
    }
}

// A real model and espeak-ng speech of a known sentence, when a real model is available.
TEST_F(WhisperEngine, RealModelTranscribesKnownSpeech) {
    const char* models = std::getenv("TAMSU_TEST_MODELS_DIR");
    // An unset variable gives a null pointer, from which a path must not be built; the condition
    // below tests models first for the same reason.
    const std::filesystem::path real = models ? std::filesystem::path(models) / "ggml-base.en.bin" : std::filesystem::path();
    if (!models || !std::filesystem::is_regular_file(real))
        GTEST_SKIP() << "no real Whisper model: set TAMSU_TEST_MODELS_DIR to a folder holding ggml-base.en.bin";
    const auto wav = *dir_ / "speech.wav";
    // espeak-ng writes the raw speech and sox converts it to the 16 kHz the engine demands, in
    // mono with 16-bit samples. The && passes on a failure of either program, which skips the
    // test.
    const std::string cmd = "espeak-ng -v en-us -s 150 -w '" + (*dir_ / "raw.wav").string() +
                            "' 'The quick brown fox jumps over the lazy dog' && sox -q '" + (*dir_ / "raw.wav").string() +
                            "' -r 16000 -c 1 -b 16 '" + wav.string() + "'";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "espeak-ng or sox is not available";
    auto engine = WhisperLocal::load(real, 4);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    auto r = engine->transcribe(wav, "en");
    ASSERT_TRUE(r.has_value()) << providers_http::fmt_provider_error(r.error());
    // Segments are joined with spaces, so the sentence may be split between them at any word
    // without affecting the search.
    std::string all;
    for (const auto& s : *r) all += s.text + " ";
    // The search is case-sensitive. None of the five words begins the sentence, so they are
    // expected in lower case.
    for (const char* word : {"quick", "brown", "fox", "lazy", "dog"}) EXPECT_NE(all.find(word), std::string::npos) << all;
}

}  // namespace
