#pragma once
// The pieces of the archive build that are pure arithmetic.
#include <cstdint>
#include <span>

namespace recording::compress {

// The table entry (16, 20, 24, 32, 48) nearest the request; the smaller one wins a tie.
std::uint32_t snap_bitrate_kbps(std::uint32_t requested);

// What the gain of a track depends on, gathered piece by piece as the track is read. The squares
// are summed exactly, so the order of the pieces does not matter.
struct TrackLevel {
    std::uint64_t sum_squares = 0;
    int peak = 0;  // largest |x|, 32768 for -32768
    std::uint64_t count = 0;

    void add(std::span<const std::int16_t> samples);
    void add_silence(std::uint64_t n) { count += n; }
    void merge(const TrackLevel& other);
};

// The gain that brings a track to an rms of -20 dBFS with peaks held to 0.95 of full scale;
// 1 for a track at or below 0.0001 rms.
float track_gain(const TrackLevel& level);
float track_gain(std::span<const std::int16_t> track);
void apply_gain(std::span<std::int16_t> track, float gain);

// The stream serial from the wall clock's sub-second nanoseconds; 0 falls back to a fixed value.
std::uint32_t serial_from_subsec_nanos(std::int64_t nanos);

}  // namespace recording::compress
