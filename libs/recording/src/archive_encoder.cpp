/*
 * Cuts two equally long tracks into 20 ms stereo blocks, groups the blocks into segments and
 * encodes the segments in parallel, each with an Opus encoder of its own. The results come back in
 * segment order, whichever task ends first. One failed segment fails the whole call.
 */
#include "archive_encoder.hpp"

#include <opus/opus.h>
#include <tbb/parallel_for.h>

#include <array>
#include <memory>

#include "archive_levels.hpp"

namespace recording::compress {
namespace {

struct FreeEncoder {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

std::expected<std::unique_ptr<OpusEncoder, FreeEncoder>, std::string> make_encoder(std::uint32_t kbps) {
    int err = OPUS_OK;
    std::unique_ptr<OpusEncoder, FreeEncoder> enc(opus_encoder_create(16000, 2, OPUS_APPLICATION_VOIP, &err));
    // The holder already owns the encoder here, so this return and the later ones destroy it.
    if (err != OPUS_OK || !enc) return std::unexpected(std::string("opus init: ") + opus_strerror(err));
    if (int r = opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(static_cast<opus_int32>(snap_bitrate_kbps(kbps) * 1000)));
        r != OPUS_OK)
        return std::unexpected(std::string("opus bitrate: ") + opus_strerror(r));
    if (int r = opus_encoder_ctl(enc.get(), OPUS_SET_VBR(1)); r != OPUS_OK)
        return std::unexpected(std::string("opus vbr: ") + opus_strerror(r));
    return enc;
}

}  // namespace

std::expected<std::vector<EncodedSegment>, std::string> encode_tracks(std::span<const std::int16_t> mic,
                                                                      std::span<const std::int16_t> system,
                                                                      std::uint32_t bitrate_kbps, SegmentPlan plan) {
    // The mic track sets the length for both, so `system` must hold at least as many samples.
    const std::size_t length = mic.size();
    // Rounded up: 321 samples make 2 blocks, and an empty track makes no blocks and no segments.
    const std::size_t blocks = (length + kBlockSamples - 1) / kBlockSamples;
    const std::size_t per = std::max<std::size_t>(1, plan.blocks);
    const std::size_t segments = (blocks + per - 1) / per;
    std::vector<EncodedSegment> out(segments);
    // Each task writes only to its own slot of `out` and `errors`, so no lock is needed.
    std::vector<std::string> errors(segments);

    tbb::parallel_for(std::size_t{0}, segments, [&](std::size_t seg) {
        auto enc = make_encoder(bitrate_kbps);
        if (!enc) {
            errors[seg] = enc.error();
            return;
        }
        const std::size_t first = seg * per, last = std::min(blocks, first + per);
        // With the default plan segment 1 covers blocks 3000 to 5999 and starts encoding at 2950;
        // segment 0 has nothing before it and starts at 0.
        const std::size_t start = first > plan.warmup ? first - plan.warmup : 0;
        std::array<opus_int16, kBlockSamples * 2> pcm;
        std::array<unsigned char, 4000> packet;
        EncodedSegment& dst = out[seg];
        dst.sizes.reserve(last - first);
        for (std::size_t k = start; k < last; ++k) {
            // Cleared for every block, so a short last block ends in silence and not in the
            // previous block's samples.
            pcm.fill(0);
            const std::size_t at = k * kBlockSamples, n = std::min(kBlockSamples, length - at);
            for (std::size_t i = 0; i < n; ++i) {
                pcm[2 * i] = mic[at + i];
                pcm[2 * i + 1] = system[at + i];
            }
            const opus_int32 bytes = opus_encode(enc->get(), pcm.data(), static_cast<int>(kBlockSamples), packet.data(),
                                                 static_cast<opus_int32>(packet.size()));
            if (bytes < 0) {
                errors[seg] = std::string("opus encode: ") + opus_strerror(bytes);
                return;
            }
            if (k < first) continue;  // warm-up
            dst.bytes.insert(dst.bytes.end(), packet.begin(), packet.begin() + bytes);
            dst.sizes.push_back(static_cast<std::uint32_t>(bytes));
        }
    });
    // When several segments failed, the error of the earliest one is reported.
    for (const auto& e : errors)
        if (!e.empty()) return std::unexpected(e);
    return out;
}

}  // namespace recording::compress
