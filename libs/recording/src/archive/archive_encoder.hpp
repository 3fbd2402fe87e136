#pragma once
// The Opus encoding of the two tracks in pieces spread over the data-parallel pool: the hour-long
// sessions must archive in well under a minute, and one encoder runs far slower than that. Each
// piece reads its own stretch of audio as it goes, so memory holds only the pieces in flight.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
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

// Fills `mic` and `system` (of equal length) with the tracks' samples from sample `from` on, as
// they go into the encoder. Answers an error text, empty when all went well.
using TrackRead = std::function<std::string(std::size_t from, std::span<std::int16_t> mic, std::span<std::int16_t> system)>;
// A reader of its own for each segment, called from the pool's threads (the segment's reads go forward).
using TrackSource = std::function<TrackRead()>;

// Takes the finished segments in order; false stops the encoding (the sink keeps its own error).
using SegmentSink = std::function<bool(const EncodedSegment&)>;

// A segment encoded earlier from the same input, when there is one (see archive_segments.hpp).
using SegmentLookup = std::function<std::optional<EncodedSegment>(std::size_t segment)>;

// The number of segments over tracks of `length` samples, and segment `seg`'s blocks
// [first, last) with the warm-up starting at block `warm`.
struct SegmentBlocks {
    std::size_t warm = 0, first = 0, last = 0;
};
std::size_t segment_count(std::size_t length, const SegmentPlan& plan);
SegmentBlocks segment_blocks(std::size_t length, const SegmentPlan& plan, std::size_t seg);

// Segment `seg` alone, on the caller's thread; an empty optional when `stop` was raised meanwhile.
std::expected<std::optional<EncodedSegment>, std::string> encode_one_segment(const TrackSource& source, std::size_t length,
                                                                             std::uint32_t bitrate_kbps, const SegmentPlan& plan,
                                                                             std::size_t seg, const std::atomic<bool>* stop);

// One packet per block of `kBlockSamples` (the last padded with zeros) over tracks of `length`
// samples, handed to `sink` segment by segment in order, with a bounded number of segments in
// flight. Each segment has its own encoder that first runs over the audio just before the segment,
// so that its state at the segment's first block matches a single encoder's closely and the seam
// is inaudible. A segment that `reuse` answers is taken as it is. Errors are "opus init: ", "opus bitrate: ", "opus vbr: " or "opus encode: " with
// libopus's text, or the source's text; an empty text when all went well or the sink stopped.
std::string encode_stream(const TrackSource& source, std::size_t length, std::uint32_t bitrate_kbps,
                          const SegmentSink& sink, SegmentPlan plan = {}, const SegmentLookup& reuse = {});

// The same over tracks held in memory, every segment collected.
std::expected<std::vector<EncodedSegment>, std::string> encode_tracks(std::span<const std::int16_t> mic,
                                                                      std::span<const std::int16_t> system,
                                                                      std::uint32_t bitrate_kbps, SegmentPlan plan = {});

}  // namespace recording::compress
