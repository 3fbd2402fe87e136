/*
 * Turns two 16 kHz mono tracks into Opus packets, one track per stereo channel, and hands them on
 * in order. The length is cut into fixed runs of blocks, and encode_stream pushes their numbers
 * through a pipeline: a serial stage counts them out, a parallel one encodes or reuses them, and a
 * serial in-order one feeds the sink. Parallel pieces share no encoder state, since each makes its
 * own encoder and reader. One stop flag, raised by an error or by the sink, ends the counting and
 * discards what is still in flight.
 */
#include "archive/archive_encoder.hpp"

#include <opus/opus.h>
#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "archive/archive_levels.hpp"

namespace recording::compress {
namespace {

constexpr std::size_t kReadBlocks = 25;  // half a second read from the source at a time

// Ties the encoder to its unique_ptr, so each early error return below and in encode_one_segment
// frees it.
struct FreeEncoder {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

// Two channels because the tracks are interleaved as left and right. The snapped rate is in kbit/s
// while Opus takes bit/s, hence the factor 1000.
std::expected<std::unique_ptr<OpusEncoder, FreeEncoder>, std::string> make_encoder(std::uint32_t kbps) {
    int err = OPUS_OK;
    std::unique_ptr<OpusEncoder, FreeEncoder> enc(opus_encoder_create(16000, 2, OPUS_APPLICATION_VOIP, &err));
    if (err != OPUS_OK || !enc) return std::unexpected(std::string("opus init: ") + opus_strerror(err));
    if (int r = opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(static_cast<opus_int32>(snap_bitrate_kbps(kbps) * 1000)));
        r != OPUS_OK)
        return std::unexpected(std::string("opus bitrate: ") + opus_strerror(r));
    if (int r = opus_encoder_ctl(enc.get(), OPUS_SET_VBR(1)); r != OPUS_OK)
        return std::unexpected(std::string("opus vbr: ") + opus_strerror(r));
    return enc;
}

}  // namespace

// Rounds up twice, samples to blocks and blocks to segments. With the default plan 960001 samples
// give 3001 blocks and so 2 segments; a length of 0 gives none. A plan of 0 blocks counts as 1,
// which avoids a division by zero.
std::size_t segment_count(std::size_t length, const SegmentPlan& plan) {
    const std::size_t per = std::max<std::size_t>(1, plan.blocks);
    const std::size_t blocks = (length + kBlockSamples - 1) / kBlockSamples;
    return (blocks + per - 1) / per;
}

// For those 960001 samples segment 1 is warm 2950, first 3000, last 3001; segment 0 has nothing
// before it and starts at 0. `seg` must be below segment_count, or `last` can fall below `first`.
SegmentBlocks segment_blocks(std::size_t length, const SegmentPlan& plan, std::size_t seg) {
    const std::size_t per = std::max<std::size_t>(1, plan.blocks);
    const std::size_t blocks = (length + kBlockSamples - 1) / kBlockSamples;
    const std::size_t first = seg * per, last = std::min(blocks, first + per);
    return {first > plan.warmup ? first - plan.warmup : 0, first, last};
}

std::expected<std::optional<EncodedSegment>, std::string> encode_one_segment(const TrackSource& source, std::size_t length,
                                                                             std::uint32_t kbps, const SegmentPlan& plan,
                                                                             std::size_t seg, const std::atomic<bool>* stop) {
    auto enc = make_encoder(kbps);
    if (!enc) return std::unexpected(enc.error());
    const auto [start, first, last] = segment_blocks(length, plan, seg);
    const TrackRead read = source();
    std::vector<std::int16_t> mic(kReadBlocks * kBlockSamples), system(mic.size());
    std::array<opus_int16, kBlockSamples * 2> pcm;
    std::array<unsigned char, 4000> packet;
    EncodedSegment out;
    out.sizes.reserve(last - first);
    for (std::size_t k0 = start; k0 < last; k0 += kReadBlocks) {
        const std::size_t k1 = std::min(last, k0 + kReadBlocks);
        // The final read is cut at the track's end: for 960001 samples, block 3000 starts at
        // sample 960000 and n is 1.
        const std::size_t at = k0 * kBlockSamples, n = std::min(length, k1 * kBlockSamples) - at;
        if (auto err = read(at, std::span(mic).first(n), std::span(system).first(n)); !err.empty())
            return std::unexpected(err);
        for (std::size_t k = k0; k < k1; ++k) {
            // Checked per block, so a stop takes effect without finishing the segment; the packets
            // gathered so far are dropped.
            if (stop && stop->load(std::memory_order_relaxed)) return std::nullopt;
            // Zeroed each time because the copy below may fill only part: with one sample left,
            // the other 319 pairs stay silent.
            pcm.fill(0);
            const std::size_t from = (k - k0) * kBlockSamples, m = std::min(kBlockSamples, n - std::min(n, from));
            for (std::size_t i = 0; i < m; ++i) {
                pcm[2 * i] = mic[from + i];
                pcm[2 * i + 1] = system[from + i];
            }
            // The frame size counts samples per channel, 320, though pcm holds 640 values.
            const opus_int32 bytes = opus_encode(enc->get(), pcm.data(), static_cast<int>(kBlockSamples), packet.data(),
                                                 static_cast<opus_int32>(packet.size()));
            if (bytes < 0) return std::unexpected(std::string("opus encode: ") + opus_strerror(bytes));
            // Skipped only after encoding, since the encoding itself is what brings the encoder's
            // state up to the segment's start.
            if (k < first) continue;  // warm-up
            out.bytes.insert(out.bytes.end(), packet.begin(), packet.begin() + bytes);
            // Packets vary in length and lie back to back, so these sizes are the only way to
            // split them again.
            out.sizes.push_back(static_cast<std::uint32_t>(bytes));
        }
    }
    return out;
}

std::string encode_stream(const TrackSource& source, std::size_t length, std::uint32_t bitrate_kbps,
                          const SegmentSink& sink, SegmentPlan plan, const SegmentLookup& reuse) {
    plan.blocks = std::max<std::size_t>(1, plan.blocks);
    const std::size_t segments = segment_count(length, plan);
    // Two segments per worker keep every worker busy while the writer waits for the oldest one.
    const auto tokens = static_cast<std::size_t>(std::clamp(2 * tbb::this_task_arena::max_concurrency(), 2, 32));
    std::atomic<bool> stop{false};
    std::mutex error_lock;
    std::string error;
    // Called only from the in-order last stage, so the text kept belongs to the earliest failing
    // segment, not to the one that failed first in time.
    auto fail = [&](std::string text) {
        std::lock_guard lock(error_lock);
        if (error.empty()) error = std::move(text);
        stop = true;
    };
    // Needs no atomic: only the serial first stage touches it while the pipeline runs.
    std::size_t next = 0;
    using Piece = std::shared_ptr<std::expected<EncodedSegment, std::string>>;
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                            [&](tbb::flow_control& fc) -> std::size_t {
                                                if (next == segments || stop) {
                                                    fc.stop();
                                                    return 0;
                                                }
                                                return next++;
                                            }) &
            tbb::make_filter<std::size_t, Piece>(tbb::filter_mode::parallel,
                                                 [&](std::size_t seg) -> Piece {
                                                     if (stop) return nullptr;
                                                     // Runs on several pool threads at once, so the
                                                     // lookup must bear concurrent calls.
                                                     if (reuse)
                                                         if (auto earlier = reuse(seg))
                                                             return std::make_shared<std::expected<EncodedSegment, std::string>>(
                                                                 std::move(*earlier));
                                                     // With no stop flag passed the optional is always
                                                     // filled, which the double dereference below relies
                                                     // on. A segment already begun therefore runs to its
                                                     // end even after a stop.
                                                     auto one = encode_one_segment(source, length, bitrate_kbps, plan, seg, nullptr);
                                                     if (!one) return std::make_shared<std::expected<EncodedSegment, std::string>>(
                                                         std::unexpected(one.error()));
                                                     return std::make_shared<std::expected<EncodedSegment, std::string>>(
                                                         std::move(**one));
                                                 }) &
            tbb::make_filter<Piece, void>(tbb::filter_mode::serial_in_order, [&](Piece piece) {
                // Once stop is up, later pieces are discarded, so the sink gets no segment after a
                // gap.
                if (stop || !piece) return;
                if (!*piece) return fail(piece->error());
                // A refusal by the sink leaves the error empty; the caller must ask the sink
                // itself why it ended.
                if (!sink(**piece)) stop = true;
            }));
    return error;
}

// The length comes from `mic` alone, so `system` must hold at least as many samples.
std::expected<std::vector<EncodedSegment>, std::string> encode_tracks(std::span<const std::int16_t> mic,
                                                                      std::span<const std::int16_t> system,
                                                                      std::uint32_t bitrate_kbps, SegmentPlan plan) {
    auto source = [&]() -> TrackRead {
        return [&](std::size_t from, std::span<std::int16_t> m, std::span<std::int16_t> s) {
            std::copy_n(mic.begin() + static_cast<std::ptrdiff_t>(from), m.size(), m.begin());
            std::copy_n(system.begin() + static_cast<std::ptrdiff_t>(from), s.size(), s.begin());
            return std::string();
        };
    };
    std::vector<EncodedSegment> out;
    auto error = encode_stream(source, mic.size(), bitrate_kbps,
                               [&](const EncodedSegment& seg) {
                                   // No lock is needed, as the sink is called by one thread at a
                                   // time and in segment order.
                                   out.push_back(seg);
                                   return true;
                               },
                               plan);
    if (!error.empty()) return std::unexpected(error);
    return out;
}

}  // namespace recording::compress
