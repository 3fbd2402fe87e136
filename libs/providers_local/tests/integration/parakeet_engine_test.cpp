// The Parakeet model and batch engine over generated graphs with the real tensor names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "providers_local/parakeet/asr.hpp"
#include "providers_local/catalog.hpp"
#include "providers_local/parakeet/batch.hpp"
#include "support/stderr_capture.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/log_capture.hpp"
#include "testing/onnx/parakeet_models.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace pm = providers_local::parakeet::model;
namespace asr = providers_local::parakeet::asr;
namespace gen = testing_support::onnx::parakeet;
using providers_local::parakeet::batch::ParakeetLocal;

// Sixteen samples per millisecond means 16 kHz, so 3000 ms gives 48000 samples. A 180 Hz tone
// swells and fades three times a second: the second factor runs from 0 to 1, which keeps the peak
// at 0.3.
std::vector<float> speechlike(std::size_t ms) {
    std::vector<float> s(ms * 16);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        s[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)));
    }
    return s;
}

// Samples must lie within -1 and 1, or the cast to 16 bits overflows. The cast drops the fraction,
// so 0.1 becomes 3276. The rate is only written to the file and nothing is resampled: 1600 samples
// labelled 48000 Hz last a third of the time they do at 16000.
std::filesystem::path write_wav(const testing_support::TempDir& dir, const std::string& name, const std::vector<float>& s,
                                std::uint32_t rate = 16000) {
    std::vector<std::int16_t> pcm(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) pcm[i] = static_cast<std::int16_t>(s[i] * 32767.0f);
    const auto p = dir / name;
    EXPECT_TRUE(wav::write_wav_i16(p, pcm, rate).has_value());
    return p;
}

TEST(ParakeetModel, LoadsAndDecodesWithStandardErrorEmpty) {
    testing_support::TempDir dir;
    // The last argument lists files to leave out, so this load also shows that model_desc.json
    // isn't required.
    ASSERT_TRUE(gen::write_parakeet_model(dir / "m", {}, {"model_desc.json"}).has_value());
    testing_support::LogCapture log;
    StderrCapture capture(dir / "stderr.txt");
    auto model = pm::ParakeetModel::load(dir / "m", {2, 20, 5, 5, false});
    // A default-constructed std::expected holds a value, here an empty list. If the load failed,
    // words would look like a success, so the model is asserted first. The assertions wait until
    // the capture has finished because a failing ASSERT returns at once.
    std::expected<std::vector<providers_local::streaming::TimedWord>, providers_local::LocalAsrError> words;
    if (model) words = asr::transcribe_words(*model, speechlike(3000));
    const std::string printed = capture.finish();
    ASSERT_TRUE(model.has_value()) << model.error().message();
    ASSERT_TRUE(words.has_value()) << words.error().message();
    // There are 1024 tokens plus the blank, which takes the last index, 1024.
    EXPECT_EQ(model->vocab().size(), 1025u);
    EXPECT_EQ(model->vocab()[1024], "<blk>");
    EXPECT_FALSE(words->empty());
    for (std::size_t i = 1; i < words->size(); ++i) EXPECT_LE((*words)[i - 1].start_ms, (*words)[i].start_ms);
    for (const auto& w : *words) EXPECT_LE(w.end_ms, 3000);
    EXPECT_EQ(printed, "");
    // One line for each of the six networks; reading the vocabulary adds none.
    EXPECT_EQ(log.matching("parakeet: loading").size(), 6u);
}

TEST(ParakeetModel, MissingFilesFailTheLoad) {
    testing_support::TempDir dir;
    ASSERT_TRUE(gen::write_parakeet_model(dir / "no-pre", {}, {"nemo128.onnx"}).has_value());
    testing_support::LogCapture log;
    auto r = pm::ParakeetModel::load(dir / "no-pre", {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, providers_local::LocalAsrError::Kind::Ort);
    EXPECT_TRUE(r.error().message().starts_with("Ort error: ")) << r.error().message();
    // The five other sessions were made first.
    const auto loading = log.matching("parakeet: loading");
    // The line is logged before its session is made, so the one that fails has a line as well and
    // comes last.
    ASSERT_EQ(loading.size(), 6u);
    EXPECT_NE(loading.back().find("nemo128.onnx"), std::string::npos);

    ASSERT_TRUE(gen::write_parakeet_model(dir / "no-tokens", {}, {"tokens.txt"}).has_value());
    testing_support::LogCapture log2;
    // The vocabulary is read before any network is loaded: its absence gives an Io error instead
    // of an Ort one, and no loading line appears.
    auto t = pm::ParakeetModel::load(dir / "no-tokens", {});
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().kind, providers_local::LocalAsrError::Kind::Io);
    EXPECT_TRUE(log2.matching("parakeet: loading").empty());
}

TEST(ParakeetModel, JointWidthMustExceedTheVocabulary) {
    testing_support::TempDir dir;
    // 1025 is exactly the vocabulary with its blank and is refused; 1026 is the smallest width
    // that passes. The width is checked when the joint network runs and not at load, so loading
    // must succeed for both.
    for (std::int64_t width : {1025, 1026}) {
        const auto d = dir / std::to_string(width);
        ASSERT_TRUE(gen::write_parakeet_model(d, {.joint_width = width}).has_value());
        auto m = pm::ParakeetModel::load(d, {});
        ASSERT_TRUE(m.has_value()) << m.error().message();
        // Each state holds 2 * 1 * 640 = 1280 values, and the data length has to agree with the
        // shape. Blank with two zero states stands for a decoder that has emitted nothing yet.
        auto dec = m->run_decoder(pm::BLANK, {{2, 1, 640}, std::vector<float>(1280, 0.0f)},
                                  {{2, 1, 640}, std::vector<float>(1280, 0.0f)});
        ASSERT_TRUE(dec.has_value()) << dec.error().message();
        EXPECT_EQ(dec->output.shape, (std::vector<std::int64_t>{1, 1, 640}));
        auto pred = m->run_joint_pred(dec->output);
        ASSERT_TRUE(pred.has_value());
        const std::vector<float> frame(640, 0.1f);
        auto out = m->run_joint_net(frame, *pred);
        if (width == 1025) {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error().message(), "Model files mismatch: joint logits width 1025, expected > 1025");
        } else {
            ASSERT_TRUE(out.has_value()) << out.error().message();
            EXPECT_EQ(out->shape, (std::vector<std::int64_t>{1, 1, 1, 1026}));
            double sum = 0;
            // The values are natural logarithms of probabilities, so their exponentials add up to
            // 1 over the row; the tolerance allows for float rounding.
            for (float v : out->data) sum += std::exp(static_cast<double>(v));
            EXPECT_NEAR(sum, 1.0, 1e-4);
        }
        // A prediction of 639 values is refused before the joint network runs.
        auto bad = m->run_joint_net(frame, {{1, 1, 639}, std::vector<float>(639, 0.0f)});
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error().kind, providers_local::LocalAsrError::Kind::Shape);
    }
}

TEST(ParakeetModel, DecoderWithoutItsSecondStateIsAMismatch) {
    testing_support::TempDir dir;
    // The graph is valid but lacks the output named 162. Loading doesn't notice, and the first
    // decoder run reports the missing name.
    ASSERT_TRUE(gen::write_parakeet_model(dir / "m", {.decoder_162 = false}).has_value());
    auto m = pm::ParakeetModel::load(dir / "m", {});
    ASSERT_TRUE(m.has_value()) << m.error().message();
    auto dec = m->run_decoder(0, {{2, 1, 640}, std::vector<float>(1280, 0.0f)}, {{2, 1, 640}, std::vector<float>(1280, 0.0f)});
    ASSERT_FALSE(dec.has_value());
    EXPECT_EQ(dec.error().message(), "Model files mismatch: graph output 162 not found");
}

TEST(ParakeetBatch, TranscribesAFileAcrossWindows) {
    testing_support::TempDir dir;
    ASSERT_TRUE(gen::write_parakeet_model(dir / "m").has_value());
    ParakeetLocal engine(dir / "m", "TDT 0.6B v2 (int8)", {0, 20, 5, 5, false});
    EXPECT_EQ(engine.id(), "parakeet_local");
    EXPECT_EQ(engine.model(), "TDT 0.6B v2 (int8)");
    // 65 seconds is 1,040,000 samples, longer than one window, so the times checked below come
    // from several windows joined together.
    auto r = engine.transcribe(write_wav(dir, "long.wav", speechlike(65000)), "de");
    ASSERT_TRUE(r.has_value()) << providers_http::fmt_provider_error(r.error());
    ASSERT_FALSE(r->empty());
    // Stricter than ordered starts: each segment must end before or when the next one begins, so
    // the joins between windows may neither repeat nor overlap speech.
    for (std::size_t i = 1; i < r->size(); ++i) EXPECT_LE((*r)[i - 1].end_ms, (*r)[i].start_ms);
    // A word ends where its tokens' durations take it, which for the last one may reach up to four
    // frames past the audio.
    EXPECT_LE(r->back().end_ms, 65000u + 4 * 80);
    // Fifteen samples are less than one millisecond at 16 kHz. Audio that short is a success with
    // no segments, not an error.
    auto tiny = engine.transcribe(write_wav(dir, "tiny.wav", std::vector<float>(15, 0.1f)), std::nullopt);
    ASSERT_TRUE(tiny.has_value());
    EXPECT_TRUE(tiny->empty());
}

TEST(ParakeetBatch, WrongRateFailsBeforeLoadingAndADamagedVocabularyFailsUntilRepaired) {
    testing_support::TempDir dir;
    ASSERT_TRUE(gen::write_parakeet_model(dir / "m").has_value());
    // Constructing the engine loads nothing, which lets the rate check below fail with no loading
    // line in the log. The same engine then serves every later step.
    ParakeetLocal engine(dir / "m", "TDT 0.6B v2 (int8)", {});
    testing_support::LogCapture log;
    const auto wav48 = write_wav(dir, "48k.wav", speechlike(100), 48000);
    auto r = engine.transcribe(wav48, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(providers_http::fmt_provider_error(r.error()),
              "whisper_local expects 16 kHz audio; got 48000 Hz (" + wav48.string() + ")");
    EXPECT_TRUE(log.matching("parakeet: loading").empty());

    const auto good = gen::tokens_text();
    // Drops the last row. The text ends in a newline, so the search starts one character before it
    // and finds the newline that closes the row above, which is kept. For "a\nb\nc\n", of size 6,
    // it starts at 4, finds 3 and keeps 4 characters, "a\nb\n". Here 1025 rows become 1024.
    ASSERT_TRUE(syncsafe::write_atomic(dir / "m" / "tokens.txt", good.substr(0, good.rfind('\n', good.size() - 2) + 1)).has_value());
    const auto wav = write_wav(dir, "a.wav", speechlike(2000));
    // The second attempt must give the same error, so a failed load leaves no half-made model
    // behind for the next call to use.
    for (int i = 0; i < 2; ++i) {
        auto bad = engine.transcribe(wav, std::nullopt);
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error().text, "parakeet load: Model files mismatch: tokens.txt has 1024 rows, expected 1025");
    }
    // Repaired under the same engine object: success here shows that a failed load isn't
    // remembered and that the files are read again.
    ASSERT_TRUE(syncsafe::write_atomic(dir / "m" / "tokens.txt", good).has_value());
    auto fixed = engine.transcribe(wav, std::nullopt);
    EXPECT_TRUE(fixed.has_value()) << providers_http::fmt_provider_error(fixed.error());
}

// A real model folder and espeak-ng speech of a known sentence, when a real model is available.
TEST(ParakeetBatch, RealModelTranscribesKnownSpeech) {
    const char* models = std::getenv("TAMSU_TEST_MODELS_DIR");
    // An unset variable gives a null pointer, from which a path must not be built, so it becomes
    // an empty path. The test of models in the next condition then stops before any file is looked
    // up.
    const std::filesystem::path real =
        models ? std::filesystem::path(models) / std::string(providers_local::PARAKEET_MODEL_ID) : std::filesystem::path();
    const bool complete = models && std::all_of(providers_local::PARAKEET_FILES.begin(), providers_local::PARAKEET_FILES.end(),
                                                [&](const auto& f) { return std::filesystem::is_regular_file(real / f.name); });
    if (!complete)
        GTEST_SKIP() << "no real Parakeet model: set TAMSU_TEST_MODELS_DIR to a folder holding "
                     << providers_local::PARAKEET_MODEL_ID << "/ with its eight files";
    testing_support::TempDir dir;
    const auto wav = dir / "speech.wav";
    // sox turns the speech into 16 kHz mono with 16-bit samples, as the engine refuses other
    // rates. Because of the &&, a failure of either program gives a non-zero status and skips the
    // test. The paths stand in single quotes, so they must not contain one.
    const std::string cmd = "espeak-ng -v en-us -s 150 -w '" + (dir / "raw.wav").string() +
                            "' 'The quick brown fox jumps over the lazy dog' && sox -q '" + (dir / "raw.wav").string() +
                            "' -r 16000 -c 1 -b 16 '" + wav.string() + "'";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "espeak-ng or sox is not available";
    ParakeetLocal engine(real, "TDT 0.6B v2 (int8)", {4, 20, 5, 5, false});
    auto r = engine.transcribe(wav, "en");
    ASSERT_TRUE(r.has_value()) << providers_http::fmt_provider_error(r.error());
    std::string all;
    for (const auto& s : *r) all += s.text + " ";
    // The character goes through unsigned char because std::tolower is undefined for negative
    // values, which bytes above 127 have where char is signed.
    std::transform(all.begin(), all.end(), all.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* word : {"quick", "brown", "fox", "lazy", "dog"}) EXPECT_NE(all.find(word), std::string::npos) << all;
}

}  // namespace
