/*
 * Checks that a recording encoded in separate segments matches, around the joins, the same
 * recording encoded in one run. Two synthetic tracks are encoded whole, in one-second pieces with
 * warm-up and in pieces without it, then decoded and compared near each seam. The reference is the
 * decoded whole encoding and not the input, so ordinary codec loss is not counted as a seam error.
 */
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>

#include "archive/archive_encoder.hpp"

namespace {

using recording::compress::encode_tracks;
using recording::compress::EncodedSegment;

std::vector<std::int16_t> decode(const std::vector<EncodedSegment>& segments) {
    int err = 0;
    // One decoder runs through all the segments without a reset, so its state carries over each
    // seam as in playback.
    OpusDecoder* dec = opus_decoder_create(16000, 2, &err);
    std::vector<std::int16_t> mic, pcm(1920 * 2);
    for (const auto& s : segments) {
        std::size_t at = 0;
        for (auto size : s.sizes) {
            const int n = opus_decode(dec, s.bytes.data() + at, static_cast<opus_int32>(size), pcm.data(), 1920, 0);
            for (int i = 0; i < n; ++i) mic.push_back(pcm[2 * i]);
            at += size;
        }
    }
    opus_decoder_destroy(dec);
    return mic;
}

// Rms of the difference, relative to the reference, over a window.
double relative_error(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& got, std::size_t from,
                      std::size_t to) {
    double e = 0, r = 0;
    for (std::size_t i = from; i < to; ++i) {
        e += std::pow(double(got[i]) - ref[i], 2);
        r += double(ref[i]) * ref[i];
    }
    return std::sqrt(e / r);
}

TEST(ArchiveSeams, SegmentedEncodingMatchesOneEncoderAtTheSeams) {
    // Six seconds: one-second pieces give six segments, with five seams between them.
    const std::size_t n = 16000 * 6;
    std::vector<std::int16_t> mic(n), system(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = i / 16000.0;
        mic[i] = static_cast<std::int16_t>(4000 * std::sin(2 * M_PI * (300 + 50 * t) * t) + 2000 * std::sin(2 * M_PI * 710 * t));
        system[i] = static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 450 * t));
    }
    auto whole = encode_tracks(mic, system, 24, {1000000, 0});
    auto pieces = encode_tracks(mic, system, 24, {50, 50});  // a seam every second
    ASSERT_TRUE(whole && pieces);
    ASSERT_EQ(whole->size(), 1u);
    ASSERT_EQ(pieces->size(), 6u);
    const auto a = decode(*whole), b = decode(*pieces);
    ASSERT_EQ(a.size(), b.size());
    // 640 samples are 40 ms, so each window spans 80 ms centred on its seam.
    for (std::size_t seam = 16000; seam < n; seam += 16000)
        EXPECT_LT(relative_error(a, b, seam - 640, seam + 640), 0.3) << seam;

    // Without warm-up the seams are audible: the check above has teeth.
    auto cold = encode_tracks(mic, system, 24, {50, 0});
    const auto c = decode(*cold);
    // Only the worst seam has to pass the limit, as a cold start need not be plain at each one.
    double worst = 0;
    for (std::size_t seam = 16000; seam < n; seam += 16000) worst = std::max(worst, relative_error(a, c, seam - 640, seam + 640));
    EXPECT_GT(worst, 0.3);
}

}  // namespace
