/*
 * Converts one float channel between sample rates as a stream, using soxr. create sets up the
 * converter, push feeds it input and appends whatever is ready, and finish drains what its filter
 * still holds, so finish comes once, after the last push. On a soxr error the output vector is cut
 * back to its length before the failing call.
 */
#include "stream_resampler.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace denoise {

std::expected<StreamResampler, std::string> StreamResampler::create(double in_rate, double out_rate) {
    StreamResampler r;
    r.ratio_ = out_rate / in_rate;
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    r.soxr_ = soxr_create(in_rate, out_rate, 1, &err, &io, &q, nullptr);
    if (err) return std::unexpected(std::string(err));
    return r;
}

// The source gives up its handle, so just one of the two destructors deletes the converter.
StreamResampler::StreamResampler(StreamResampler&& o) noexcept : soxr_(o.soxr_), ratio_(o.ratio_) { o.soxr_ = nullptr; }

StreamResampler::~StreamResampler() {
    if (soxr_) soxr_delete(soxr_);
}

std::expected<void, std::string> StreamResampler::push(std::span<const float> in, std::vector<float>& out) {
    // The input goes in pieces whose output fits a fixed room: a large ratio never asks for one
    // large buffer.
    constexpr double kRoom = 16384;
    // At 16000 to 48000 Hz the ratio is 3 and a piece is 5461 samples. Ratios below 1 count as 1,
    // which caps a piece at 16384.
    const std::size_t piece = static_cast<std::size_t>(std::max(1.0, kRoom / std::max(ratio_, 1.0)));
    while (!in.empty()) {
        const std::size_t take = std::min(piece, in.size());
        const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(take) * ratio_)) + 64;
        const std::size_t base = out.size();
        out.resize(base + room);
        std::size_t idone = 0, odone = 0;
        if (soxr_error_t err = soxr_process(soxr_, in.data(), take, &idone, out.data() + base, room, &odone)) {
            out.resize(base);
            return std::unexpected(std::string(err));
        }
        out.resize(base + odone);
        in = in.subspan(idone);
    }
    return {};
}

std::expected<void, std::string> StreamResampler::finish(std::vector<float>& out) {
    constexpr std::size_t kRoom = 4096;
    for (;;) {
        const std::size_t base = out.size();
        out.resize(base + kRoom);
        std::size_t odone = 0;
        // A null input tells soxr that the stream has ended.
        if (soxr_error_t err = soxr_process(soxr_, nullptr, 0, nullptr, out.data() + base, kRoom, &odone)) {
            out.resize(base);
            return std::unexpected(std::string(err));
        }
        out.resize(base + odone);
        // One call may fill only part of the remainder, so draining goes on until a call yields
        // nothing.
        if (odone == 0) return {};
    }
}

}  // namespace denoise
