#pragma once
// The Opus encoding of the two tracks, spread over the data-parallel pool: the hour-long
// sessions must archive in well under a minute, and one encoder runs far slower than that.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace recording::compress {

inline constexpr std::size_t kBlockSamples = 320;  // per channel: 20 ms at 16 kHz

struct EncodedSegment {
    std::vector<unsigned char> bytes;  // the packets back to back
    std::vector<std::uint32_t> sizes;  // one per 20 ms block
};

struct SegmentPlan {
    std::size_t blocks = 3000;  // a minute per encoder
    std::size_t warmup = 50;    // the second before a segment, encoded and dropped
};

// One packet per block of `kBlockSamples` (the last padded with zeros), in order. Each segment
// has its own encoder that first runs over the audio just before the segment, so that its state
// at the segment's first block matches a single encoder's closely and the seam is inaudible.
// Errors are "opus init: ", "opus bitrate: ", "opus vbr: " or "opus encode: " with libopus's text.
std::expected<std::vector<EncodedSegment>, std::string> encode_tracks(std::span<const std::int16_t> mic,
                                                                      std::span<const std::int16_t> system,
                                                                      std::uint32_t bitrate_kbps, SegmentPlan plan = {});

}  // namespace recording::compress
