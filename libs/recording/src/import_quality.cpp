/*
 * Words import failures as messages and judges decoded audio by loudness, clipping and source
 * rate. Bad audio yields a verdict with a note, not an error.
 */
#include <cmath>

#include "recording/import.hpp"

namespace recording::import {

std::string ImportDecodeError::message() const {
    switch (kind) {
        case Kind::Io: return "io: " + detail;
        case Kind::Decode: return "could not decode this audio (unsupported or corrupt file): " + detail;
        case Kind::NoAudio: return "the file contains no audio";
    }
    return detail;
}

QualityVerdict assess_source_quality(std::span<const std::int16_t> samples, std::uint32_t source_rate) {
    if (samples.empty()) return {false, "empty audio"};
    float sum = 0.0f;
    std::size_t clipped = 0;
    for (std::int16_t s : samples) {
        const float x = static_cast<float>(s) / 32767.0f;
        sum += x * x;
        // Reached from a magnitude of 32440 upwards.
        if (std::abs(x) >= 0.99f) ++clipped;
    }
    const float n = static_cast<float>(samples.size());
    std::vector<std::string> problems;
    // Root mean square below 1 percent of full scale, about 328 of 32767 or -40 dBFS.
    if (std::sqrt(sum / n) < 0.01f) problems.emplace_back("very quiet");
    if (static_cast<double>(clipped) / static_cast<double>(samples.size()) > 0.01) problems.emplace_back("clipping/distortion");
    if (source_rate < 16000) problems.emplace_back("low source sample rate");
    if (problems.empty()) return {true, ""};
    std::string note = "source audio looks rough (";
    // Joins the findings, as in "(very quiet, low source sample rate)".
    for (std::size_t i = 0; i < problems.size(); ++i) note += (i ? ", " : "") + problems[i];
    return {false, note + ")"};
}

}  // namespace recording::import
