/*
 * Reads up to n PCM samples of 8 or 16 bits from a stream into 16-bit integers, returning fewer
 * when the data ends early and none for other layouts.
 */
#include "records/sample_reader.hpp"

#include <algorithm>

namespace records {

std::vector<int16_t> read_i16_samples(std::istream& data, const PcmLayout& layout, uint64_t n) {
    std::vector<int16_t> out;
    if (!layout.integer || (layout.bits_per_sample != 8 && layout.bits_per_sample != 16)) return out;
    // The layout is constant here, so a caller reading in several calls must lower samples_left
    // itself.
    const uint64_t steps = std::min(n, layout.samples_left);
    const bool wide = layout.bits_per_sample == 16;
    // The reservation stops at 1,048,576 samples, so a huge declared count can't force a huge
    // allocation before any data is read.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(steps, 1u << 20)));
    for (uint64_t step = 0; step < steps; ++step) {
        unsigned char b[2];
        if (!data.read(reinterpret_cast<char*>(b), wide ? 2 : 1)) {
            if (data.eof()) break;  // every further step would fail the same way
            // A failure other than end of data uses up one step without adding a sample, so the
            // loop still ends.
            data.clear();
            continue;
        }
        // 16-bit samples are little-endian: bytes 0x34 0x12 give 4660. 8-bit samples are unsigned
        // around 128, so 0 gives -128 and 255 gives 127, without scaling to the 16-bit range.
        if (wide)
            out.push_back(static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8))));
        else
            out.push_back(static_cast<int16_t>(static_cast<int>(b[0]) - 128));
    }
    return out;
}

}  // namespace records
