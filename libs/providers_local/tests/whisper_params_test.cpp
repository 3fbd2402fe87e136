// The Whisper engine's pure pieces: overrides, prompt cleaning, markers, stems, bound tightening.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

#include "providers_local/whisper_engine.hpp"

namespace {

namespace wd = providers_local::whisper_detail;

// A blank on either side makes a value invalid, while a sign or an exponent is accepted. Nothing
// is clamped: -0.5 and 7 come through. The loop relies on read_overrides() looking at the
// environment on every call.
TEST(WhisperOverrides, ValuesParseExactlyAsWrittenElseTheDefault) {
    struct Case {
        const char* value;
        float expected;
    } cases[] = {{" 0.3", 0.2f}, {"0.3 ", 0.2f}, {"0", 0.0f}, {"1e-1", 0.1f}, {"-0.5", -0.5f},
                 {"+0.5", 0.5f}, {"abc", 0.2f}, {"", 0.2f},   {"+-1", 0.2f},  {"7", 7.0f}};
    for (const auto& c : cases) {
        ::setenv("TAMSU_WHISPER_TEMP_INC", c.value, 1);
        EXPECT_FLOAT_EQ(wd::read_overrides().temperature_inc, c.expected) << '"' << c.value << '"';
    }
    ::unsetenv("TAMSU_WHISPER_TEMP_INC");
    ::unsetenv("TAMSU_WHISPER_ENTROPY_THOLD");
    ::unsetenv("TAMSU_WHISPER_LOGPROB_THOLD");
    // All three variables are unset first, so values from the surrounding environment cannot hide
    // the defaults.
    const auto d = wd::read_overrides();
    EXPECT_FLOAT_EQ(d.temperature_inc, 0.2f);
    EXPECT_FLOAT_EQ(d.entropy_thold, 3.2f);
    EXPECT_FLOAT_EQ(d.logprob_thold, -1.0f);
}

// Three NULs become three spaces, and a prompt of blanks only counts as none. Blanks around real
// text stay, as " keep " shows.
TEST(WhisperPrompt, NulBytesBecomeSpacesAndTheTextIsCutAt800Characters) {
    EXPECT_EQ(wd::clean_prompt(std::string(1000, 'a')), std::string(800, 'a'));
    // Characters, not bytes: 1000 two-byte letters keep 800 of them.
    std::string accented;
    for (int i = 0; i < 1000; ++i) accented += "é";
    // 800 letters of two bytes each.
    EXPECT_EQ(wd::clean_prompt(accented)->size(), 1600u);
    EXPECT_EQ(wd::clean_prompt(std::string(3, '\0')), std::nullopt);
    EXPECT_EQ(wd::clean_prompt(std::string("a\0b", 3)), "a b");
    EXPECT_EQ(wd::clean_prompt("  \t"), std::nullopt);
    EXPECT_EQ(wd::clean_prompt(" keep "), " keep ");
}

// Text after the closing bracket makes it speech again, and a single digit or a word starting with
// a non-ASCII letter is speech too.
TEST(WhisperMarkers, NonSpeechTextsAreRecognised) {
    for (const char* t : {"[BLANK_AUDIO]", "(upbeat music)", "...", "*laughs*", "*", "♪♪", "", "( )"})
        EXPECT_TRUE(wd::is_non_speech_marker(t)) << t;
    for (const char* t : {"(music) hello", "Hello.", "3", "[x] y", "über"}) EXPECT_FALSE(wd::is_non_speech_marker(t)) << t;
}

// Only the last extension goes, and a leading dot does not start one. Paths that name no file,
// such as "/m/..", fall back to "whisper".
TEST(WhisperModelStem, FileStemOrWhisper) {
    EXPECT_EQ(wd::model_stem("/m/ggml-base.en.bin"), "ggml-base.en");
    EXPECT_EQ(wd::model_stem("/m/model"), "model");
    EXPECT_EQ(wd::model_stem("/m/.hidden"), ".hidden");
    EXPECT_EQ(wd::model_stem("/m/.."), "whisper");
    EXPECT_EQ(wd::model_stem("/m/"), "whisper");
}

TEST(WhisperTexts, LibraryFailureTexts) {
    EXPECT_EQ(wd::full_error_text(-1), "Failed to calculate the spectrogram for some reason.");
    EXPECT_EQ(wd::full_error_text(7), "Failed to run the encoder.");
    EXPECT_EQ(wd::full_error_text(8), "Failed to run the decoder.");
    EXPECT_EQ(wd::full_error_text(3), "Generic whisper error. Varies depending on the function. Error code: 3");
    // The literal is split because "c" is a hex digit and would otherwise join the \xff escape.
    // The index counts bytes from 0.
    EXPECT_EQ(wd::utf8_error_text("ab\xff" "c"), "Invalid UTF-8 detected in a string from Whisper. Index: 2, Length: 1.");
    // A three-byte character cut off after two bytes: the text ends too early for a length to be
    // given.
    EXPECT_EQ(wd::utf8_error_text("ab\xe2\x96"), "Invalid UTF-8 detected in a string from Whisper. Index: 2.");
    // Dropped here are the control byte, the invalid \xff, the control character U+0085 (\xc2\x85)
    // and the outer blanks.
    EXPECT_EQ(wd::lossy_clean(" a\x01" "b\xff\xc2\x85 "), "ab");
}

// 16 samples per millisecond, so 16 kHz: silence with a quiet sine from from_ms up to, but not
// including, to_ms.
std::vector<float> voiced_between(std::size_t total_ms, std::size_t from_ms, std::size_t to_ms) {
    std::vector<float> s(total_ms * 16, 0.0f);
    for (std::size_t i = from_ms * 16; i < to_ms * 16; ++i) s[i] = 0.1f * static_cast<float>(std::sin(0.2 * static_cast<double>(i)));
    return s;
}

// The tone covers 1500 to 2400 ms inside a segment of 1000 to 3000 ms, so both ends have to move
// inwards.
TEST(WhisperBounds, SegmentsShrinkToTheAudibleSpeech) {
    const auto samples = voiced_between(4000, 1500, 2400);
    std::vector<records::Segment> segs{{1000, 3000, "a", {}, {}}};
    wd::tighten_bounds(segs, samples);
    EXPECT_EQ(segs[0].start_ms, 1500u);
    EXPECT_EQ(segs[0].end_ms, 2400u);
}

TEST(WhisperBounds, AnEndBeyondTheFileIsCutAndSilenceKeepsItsBounds) {
    const auto voiced = voiced_between(3000, 0, 3000);
    std::vector<records::Segment> segs{{500, 5000, "a", {}, {}}};
    wd::tighten_bounds(segs, voiced);
    EXPECT_EQ(segs[0].start_ms, 500u);
    EXPECT_EQ(segs[0].end_ms, 3000u);

    const std::vector<float> silent(3000 * 16, 0.0f);
    // With nothing audible there is nothing to shrink to, so the bounds stay; the second segment
    // has zero length.
    std::vector<records::Segment> quiet{{500, 2000, "a", {}, {}}, {2500, 2500, "b", {}, {}}};
    wd::tighten_bounds(quiet, silent);
    EXPECT_EQ(quiet[0].start_ms, 500u);
    EXPECT_EQ(quiet[0].end_ms, 2000u);
    EXPECT_EQ(quiet[1].start_ms, 2500u);
}

}  // namespace
