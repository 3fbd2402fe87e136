/*
 * Words import errors and judges source audio by loudness, clipping and sample rate. QualityMeter
 * gathers sums over any number of add() calls, and verdict() only reads them.
 */
#include <algorithm>
#include <cmath>

#include "recording/import/import.hpp"

namespace recording::import {

std::string ImportDecodeError::message() const {
    switch (kind) {
        case Kind::Io: return "io: " + detail;
        case Kind::Decode: return "could not decode this audio (unsupported or corrupt file): " + detail;
        case Kind::NoAudio: return "the file contains no audio";
        case Kind::Output: return "write wav: " + detail;
    }
    return detail;
}

void QualityMeter::add(std::span<const std::int16_t> samples) {
    // Each piece is summed in single precision, the pieces in double: one single-precision sum
    // over an hour stops growing once its terms fall below its rounding step.
    float piece = 0.0f;
    for (std::int16_t s : samples) {
        const float x = static_cast<float>(s) / 32767.0f;
        piece += x * x;
        // 0.99 of full scale is 32439.3, so magnitudes from 32440 up count as clipped.
        if (std::abs(x) >= 0.99f) ++clipped_;
    }
    sum_squares_ += piece;
    count_ += samples.size();
}

QualityVerdict QualityMeter::verdict(std::uint32_t source_rate) const {
    // Also keeps the divisions below from dividing by zero.
    if (count_ == 0) return {false, "empty audio"};
    std::vector<std::string> problems;
    // An RMS of 0.01 is about 328 in 16-bit units.
    if (std::sqrt(sum_squares_ / static_cast<double>(count_)) < 0.01) problems.emplace_back("very quiet");
    // More than one clipped sample in a hundred is reported; exactly one is not.
    if (static_cast<double>(clipped_) / static_cast<double>(count_) > 0.01) problems.emplace_back("clipping/distortion");
    if (source_rate < 16000) problems.emplace_back("low source sample rate");
    if (problems.empty()) return {true, ""};
    std::string note = "source audio looks rough (";
    for (std::size_t i = 0; i < problems.size(); ++i) note += (i ? ", " : "") + problems[i];
    return {false, note + ")"};
}

QualityVerdict assess_source_quality(std::span<const std::int16_t> samples, std::uint32_t source_rate) {
    QualityMeter meter;
    // Pieces of 16000 match the batches that the import's converter feeds to the meter, so both
    // ways round alike.
    for (std::size_t at = 0; at < samples.size(); at += 16000) meter.add(samples.subspan(at, std::min<std::size_t>(16000, samples.size() - at)));
    return meter.verdict(source_rate);
}

}  // namespace recording::import
