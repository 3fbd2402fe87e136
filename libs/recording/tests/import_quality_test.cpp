/*
 * Pins the verdicts on a source's audio quality and the texts of import errors.
 * assess_source_quality judges a whole buffer at once, while QualityMeter takes samples in pieces
 * and needs the sample rate only when the verdict is asked for. Several reasons are joined into
 * one note, with the sample rate last.
 */
#include <gtest/gtest.h>

#include "recording/import/import.hpp"

namespace {

using recording::import::assess_source_quality;

std::vector<std::int16_t> level(std::size_t n, std::int16_t value) { return std::vector<std::int16_t>(n, value); }

TEST(ImportQuality, VerdictsAtTheBoundaries) {
    struct Case {
        std::vector<std::int16_t> samples;
        std::uint32_t rate;
        bool ok;
        std::string note;
    };
    // The loud samples sit at full scale with alternating sign, so both polarities count, and 100
    // of the 10,000 are exactly 1 %. The background of 1000 is high enough not to be called quiet.
    auto clipped = [](std::size_t loud) {
        auto s = level(10000, 1000);
        for (std::size_t i = 0; i < loud; ++i) s[i] = static_cast<std::int16_t>(i % 2 ? -32767 : 32767);
        return s;
    };
    auto near_clip = level(10000, 1000);
    // These are 2 % of the buffer, enough to be reported if they counted as clipped.
    for (std::size_t i = 0; i < 200; ++i) near_clip[i] = 32400;  // 0.9888 of full scale: not clipping
    // A constant buffer has an average level equal to its value, so 320 / 32,768 falls just below
    // the limit of 0.01 and 330 just above. Empty input gets its own note instead of being called
    // quiet.
    const std::vector<Case> cases = {
        {{}, 16000, false, "empty audio"},
        {level(1000, 1000), 16000, true, ""},
        {level(1000, 1000), 44100, true, ""},
        {level(1000, 1000), 8000, false, "source audio looks rough (low source sample rate)"},
        {level(1000, 0), 16000, false, "source audio looks rough (very quiet)"},
        {level(1000, 0), 8000, false, "source audio looks rough (very quiet, low source sample rate)"},
        {level(1000, 320), 16000, false, "source audio looks rough (very quiet)"},  // 0.00977 of full scale
        {level(1000, 330), 16000, true, ""},                                        // 0.01007
        {clipped(100), 16000, true, ""},  // exactly 1 % is not reported
        {clipped(101), 16000, false, "source audio looks rough (clipping/distortion)"},
        {near_clip, 16000, true, ""},
        {clipped(5000), 11025, false, "source audio looks rough (clipping/distortion, low source sample rate)"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto v = assess_source_quality(cases[i].samples, cases[i].rate);
        EXPECT_EQ(v.quality_ok, cases[i].ok) << i;
        EXPECT_EQ(v.quality_note, cases[i].note) << i;
    }
}

TEST(ImportQuality, ErrorTexts) {
    using E = recording::import::ImportDecodeError;
    EXPECT_EQ((E{E::Kind::Io, "No such file or directory (os error 2)"}).message(),
              "io: No such file or directory (os error 2)");
    EXPECT_EQ((E{E::Kind::Decode, "no audio track"}).message(),
              "could not decode this audio (unsupported or corrupt file): no audio track");
    EXPECT_EQ((E{E::Kind::NoAudio, ""}).message(), "the file contains no audio");
    EXPECT_EQ((E{E::Kind::Output, "wav /x/a.wav: No space left on device (os error 28)"}).message(),
              "write wav: wav /x/a.wav: No space left on device (os error 28)");
}

// An hour at 0.015 of full scale: a single-precision sum over all of it stops growing long before
// the end and would call the source "very quiet".
TEST(ImportQuality, AnHourOfAudioKeepsItsLevel) {
    recording::import::QualityMeter meter;
    const auto piece = level(16000, 492);  // 0.0150 of full scale
    // That is 57.6 million samples. A float sum of their squares would stick at 4096, where half a
    // step is 0.000244 and a square only 0.000225; the root of the mean would then be 0.0084,
    // under the 0.01 limit.
    for (int second = 0; second < 3600; ++second) meter.add(piece);
    const auto v = meter.verdict(44100);
    EXPECT_TRUE(v.quality_ok) << v.quality_note;
}

}  // namespace
