#pragma once
// Reads a stretch of a chunk's mono WAV data as signed 16-bit samples, as the gap patch needs them.
#include <cstdint>
#include <istream>
#include <vector>

namespace records {

struct PcmLayout {
    uint16_t bits_per_sample = 16;
    bool integer = true;        // false for floating-point data
    uint64_t samples_left = 0;  // from the header: samples between the read position and the data's end
};

// Takes up to n steps from `data` (placed at the first sample of the stretch), stopping early when the
// header's sample count is reached. 16-bit samples come as stored, 8-bit ones as the byte minus 128.
// A step whose sample cannot be read (a file cut short, a read error) gives nothing and reading goes
// on; any format other than 8- or 16-bit integers gives nothing at all.
std::vector<int16_t> read_i16_samples(std::istream& data, const PcmLayout& layout, uint64_t n);

}  // namespace records
