/*
 * Tests the delay estimate with reproducible noise whose shift is known in advance. The sign, the
 * cases without a result and the RMS gate are checked directly, while a slow double-precision
 * version of the same algorithm supplies the expected ratio where the search wraps around the
 * buffer. The last test repeats single-threaded results from sixteen threads at once.
 */
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "xcorr/gcc_phat.hpp"

namespace {

using xcorr::gcc_phat;

// A linear congruential generator that wraps modulo 2^32, so the same seed gives the same samples,
// roughly between -0.5 and 0.5.
std::vector<float> white_noise(std::size_t n, std::uint32_t seed) {
    std::vector<float> out(n);
    for (auto& v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed / 4294967296.0 * 2.0 - 1.0) * 0.5f;
    }
    return out;
}

// x delayed by `delay` samples: the same sound, later.
std::vector<float> delayed(const std::vector<float>& x, std::size_t delay) {
    // The length stays the same: the start is silence and the last `delay` samples of x fall off.
    std::vector<float> out(x.size(), 0.0f);
    for (std::size_t i = delay; i < x.size(); ++i) out[i] = x[i - delay];
    return out;
}

TEST(GccPhat, FindsTheDelayAndItsSign) {
    const auto a = white_noise(32000, 1);
    const auto b = delayed(a, 160);
    const auto ab = gcc_phat(a, b, 4800);
    ASSERT_TRUE(ab);
    EXPECT_EQ(ab->lag, -160);  // a leads
    EXPECT_GT(ab->peak_ratio, 100.0f);
    const auto ba = gcc_phat(b, a, 4800);
    ASSERT_TRUE(ba);
    EXPECT_EQ(ba->lag, 160);
    EXPECT_EQ(gcc_phat(a, a, 4800)->lag, 0);
    // Different lengths are padded to one size.
    const auto longer = white_noise(96000, 2);
    std::vector<float> head(longer.begin() + 1000, longer.begin() + 9000);
    const auto part = gcc_phat(head, longer, 4800);
    ASSERT_TRUE(part);
    // head[i] is longer[i + 1000], so the first argument is 1000 samples early and the lag is
    // negative.
    EXPECT_EQ(part->lag, -1000);
}

TEST(GccPhat, CasesWithoutAPeak) {
    const auto noise = white_noise(4000, 3);
    const std::vector<float> zeros(4000, 0.0f);
    const std::vector<float> empty;
    // Silence passes the length checks and is rejected at the end, because every bin falls under
    // the floor and the mean is 0. One empty input takes the same path, while two empty inputs or
    // a zero max_lag return at once.
    EXPECT_FALSE(gcc_phat(zeros, zeros, 100));
    EXPECT_FALSE(gcc_phat(noise, empty, 100));
    EXPECT_FALSE(gcc_phat(empty, noise, 100));
    EXPECT_FALSE(gcc_phat(empty, empty, 100));
    EXPECT_FALSE(gcc_phat(noise, noise, 0));
    EXPECT_FALSE(gcc_phat(empty, noise, 100, 0.001f));
    // The RMS gate: a signal at exactly min_rms passes.
    const std::vector<float> c2(4000, 0.002f), c4(4000, 0.004f);
    // Adds at most about 0.0005 to every other sample, so the signal is no longer constant while
    // its RMS stays near 0.002 or 0.004, on either side of the 0.003 gate.
    auto with = [&](std::vector<float> x) {
        for (std::size_t i = 0; i < x.size(); i += 2) x[i] += noise[i] * 0.001f;
        return x;
    };
    EXPECT_FALSE(gcc_phat(with(c2), noise, 100, 0.003f));
    EXPECT_FALSE(gcc_phat(noise, with(c2), 100, 0.003f));
    EXPECT_TRUE(gcc_phat(with(c4), noise, 100, 0.003f));
    const std::vector<float> ones(64, 1.0f);
    // The RMS of 64 ones is exactly 1, so this checks that equality passes.
    EXPECT_TRUE(gcc_phat(ones, ones, 8, 1.0f));
}

// The algorithm in double precision with a direct DFT, for small lengths.
std::pair<std::int64_t, double> reference(const std::vector<float>& a, const std::vector<float>& b, std::uint64_t max_lag) {
    const std::size_t d = std::max(a.size(), b.size());
    std::size_t n = 1;
    while (n < d + max_lag) n *= 2;
    // Quadratic in n, hence the small lengths. Reducing k * t modulo n leaves the angle equivalent
    // and keeps it within one turn, which preserves precision.
    auto dft = [&](const std::vector<float>& x, int sign) {
        std::vector<std::complex<double>> out(n);
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t t = 0; t < x.size(); ++t)
                out[k] += static_cast<double>(x[t]) * std::polar(1.0, sign * 2 * std::numbers::pi * double(k * t % n) / double(n));
        return out;
    };
    const auto A = dft(a, -1), B = dft(b, -1);
    std::vector<std::complex<double>> X(n), r(n);
    for (std::size_t i = 0; i < n; ++i) {
        X[i] = A[i] * std::conj(B[i]);
        X[i] = std::abs(X[i]) > 1e-12 ? X[i] / std::abs(X[i]) : 0.0;
    }
    // The inverse is left without the 1/n factor, which would cancel in the ratio of peak to mean
    // anyway.
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t k = 0; k < n; ++k) r[t] += X[k] * std::polar(1.0, 2 * std::numbers::pi * double(k * t % n) / double(n));
    double sum = 0, best = 0;
    std::uint64_t best_k = 0;
    // The inclusive bound visits 2 * max_lag + 1 positions, repeating bins when that exceeds n.
    for (std::uint64_t k = 0; k <= 2 * max_lag; ++k) {
        const double m = std::abs(r[(n + k - max_lag) & (n - 1)]);
        sum += m;
        if (m > best) best = m, best_k = k;
    }
    return {static_cast<std::int64_t>(best_k) - static_cast<std::int64_t>(max_lag), best / (sum / double(2 * max_lag + 1))};
}

TEST(GccPhat, ShortSignalWithALongMaxLagWraps) {
    // n = 512 while 601 positions are searched: bins 212..300 are read twice and counted twice.
    const auto a = white_noise(200, 4);
    const auto b = delayed(a, 7);
    const auto got = gcc_phat(a, b, 300);
    const auto [lag, ratio] = reference(a, b, 300);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->lag, -7);
    EXPECT_EQ(got->lag, lag);
    // The tolerance is relative, 0.1 percent of the ratio, to allow for float against double
    // arithmetic.
    EXPECT_NEAR(got->peak_ratio, ratio, ratio * 1e-3);
}

TEST(GccPhat, ThreadsGetTheSingleThreadAnswers) {
    std::vector<std::vector<float>> as, bs;
    std::vector<std::optional<xcorr::XcorrPeak>> want;
    // Lengths run from 8000 to 11000 and, with 1600 added, all round up to 16384, so the threads
    // ask for plans of the same size at the same time. Delays reach 300, well within the search
    // range.
    for (std::uint32_t i = 0; i < 16; ++i) {
        as.push_back(white_noise(8000 + 1000 * (i % 4), 10 + i));
        bs.push_back(delayed(as.back(), 20 * i));
        want.push_back(gcc_phat(as.back(), bs.back(), 1600));
    }
    // Sized before the threads start, and each thread writes only its own slot, so no lock is
    // needed.
    std::vector<std::optional<xcorr::XcorrPeak>> got(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            // The first round makes the thread's plans and the later ones run on cached plans; the
            // last result is the one compared.
            for (int round = 0; round < 4; ++round) got[i] = gcc_phat(as[i], bs[i], 1600);
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < 16; ++i) {
        ASSERT_TRUE(got[i] && want[i]);
        EXPECT_EQ(got[i]->lag, want[i]->lag);
        EXPECT_EQ(got[i]->lag, -20 * static_cast<std::int64_t>(i));
        // Exact equality on purpose: running in another thread must not change even the last bit.
        EXPECT_EQ(got[i]->peak_ratio, want[i]->peak_ratio);
    }
}

}  // namespace
