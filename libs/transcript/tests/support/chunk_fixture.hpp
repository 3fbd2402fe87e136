#pragma once
// Generated chunk audio for the gate and the de-duplication: 16 kHz signals built span by span.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "records/transcript.hpp"
#include "wav/wav_io.hpp"

namespace chunk_fixture {

inline constexpr std::uint32_t kRate = 16000;

// The integer amplitude nearest to a level in dBFS.
inline std::int16_t amplitude(double dbfs) {
    return static_cast<std::int16_t>(std::lround(32767.0 * std::pow(10.0, dbfs / 20.0)));
}

// A 16 kHz signal built by painting spans over silence.
struct Signal {
    std::vector<std::int16_t> samples;
    explicit Signal(std::uint32_t ms) : samples(static_cast<std::size_t>(ms) * kRate / 1000, 0) {}
    // A constant value over [from_ms, to_ms): its RMS and its peak are the amplitude.
    Signal& constant(std::uint32_t from_ms, std::uint32_t to_ms, std::int16_t value) {
        for (std::size_t i = from_ms * kRate / 1000; i < to_ms * kRate / 1000 && i < samples.size(); ++i) samples[i] = value;
        return *this;
    }
    // A square wave of the given amplitude: RMS and peak equal, sign alternating every 20 samples.
    Signal& square(std::uint32_t from_ms, std::uint32_t to_ms, std::int16_t value) {
        for (std::size_t i = from_ms * kRate / 1000; i < to_ms * kRate / 1000 && i < samples.size(); ++i)
            samples[i] = (i / 20) % 2 ? value : static_cast<std::int16_t>(-value);
        return *this;
    }
    wav::DecodedWavI16 decoded() const { return {samples, kRate}; }
    void write(const std::filesystem::path& path) const {
        std::filesystem::create_directories(path.parent_path());
        if (!wav::write_wav_i16(path, samples, kRate)) throw std::runtime_error("fixture write failed");
    }
};

inline records::Segment seg(std::uint32_t start, std::uint32_t end, std::string text) {
    return records::Segment{start, end, std::move(text), {}, {}};
}

inline records::TrackTranscript track(records::TrackKind kind, std::string wav, std::vector<records::Segment> segments) {
    return records::TrackTranscript{kind, jsonrec::Path(std::move(wav)), std::move(segments)};
}

}  // namespace chunk_fixture
