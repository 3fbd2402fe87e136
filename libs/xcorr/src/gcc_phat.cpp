/*
 * Estimates the delay between two signals by correlating them in the frequency domain with the
 * magnitudes removed, so that only phase counts. Both inputs are padded to a common power of two,
 * transformed, combined and transformed back, and the wanted lags are then scanned for the largest
 * magnitude.
 */
#include "xcorr/gcc_phat.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "fft_plans.hpp"

namespace xcorr {
namespace {

constexpr float kMagnitudeFloor = 1e-12f;

float rms(std::span<const float> x) {
    if (x.empty()) return 0.0f;
    float sum = 0.0f;
    for (float v : x) sum += v * v;
    return std::sqrt(sum / static_cast<float>(x.size()));
}

// Requires x.size() <= n; the zeroed buffer supplies the padding.
fft::Buffer<fftwf_complex> forward(std::span<const float> x, std::size_t n, fftwf_plan plan) {
    auto in = fft::make_real(n);
    std::copy(x.begin(), x.end(), in.get());
    auto out = fft::make_complex(n / 2 + 1);
    fftwf_execute_dft_r2c(plan, in.get(), out.get());
    return out;
}

}  // namespace

std::optional<XcorrPeak> gcc_phat(std::span<const float> a, std::span<const float> b, std::uint64_t max_lag,
                                  std::optional<float> min_rms) {
    const std::size_t d = std::max(a.size(), b.size());
    if (d == 0 || max_lag == 0) return std::nullopt;
    if (min_rms && (*min_rms > rms(a) || *min_rms > rms(b))) return std::nullopt;
    // The mask below needs a power of two. 32000 samples and a lag of 4800 give 65536.
    const std::size_t n = std::bit_ceil(static_cast<std::size_t>(d + max_lag));

    const fftwf_plan forward_plan = fft::plan(n, fft::Direction::Forward);
    const fftwf_plan inverse_plan = fft::plan(n, fft::Direction::Inverse);

    // Real inputs: the upper half of the spectrum mirrors the lower, and the correlation is real.
    // Magnitudes are those of the complex transform, whose imaginary parts here are rounding only.
    const std::size_t bins = n / 2 + 1;
    auto spectrum = forward(a, n, forward_plan);
    {
        const auto B = forward(b, n, forward_plan);
        for (std::size_t i = 0; i < bins; ++i) {
            const float ar = spectrum[i][0], ai = spectrum[i][1];
            const float br = B[i][0], bi = B[i][1];
            const float re = ar * br + ai * bi;
            const float im = ai * br - ar * bi;
            const float m = std::hypot(re, im);
            // Dividing a nearly empty bin would blow rounding noise up to full weight, so it
            // becomes zero.
            spectrum[i][0] = m > kMagnitudeFloor ? re / m : 0.0f;
            spectrum[i][1] = m > kMagnitudeFloor ? im / m : 0.0f;
        }
    }
    auto r = fft::make_real(n);
    fftwf_execute_dft_c2r(inverse_plan, spectrum.get(), r.get());

    const std::uint64_t positions = 2 * max_lag + 1;
    float sum = 0.0f;
    float best = 0.0f;
    std::uint64_t best_k = 0;
    for (std::uint64_t k = 0; k < positions; ++k) {
        // Negative lags sit at the end of the buffer: with n = 65536 and max_lag = 4800, k = 0
        // reads bin 60736 and k = 4800 reads bin 0.
        const std::size_t bin = static_cast<std::size_t>((n + k - max_lag) & (n - 1));
        const float m = std::abs(r[bin]);
        sum += m;
        // On a tie the lowest lag wins.
        if (m > best) {
            best = m;
            best_k = k;
        }
    }
    const float mean = sum / static_cast<float>(positions);
    // Written negated so that NaN also yields no peak.
    if (!(mean > 0.0f)) return std::nullopt;
    return XcorrPeak{static_cast<std::int64_t>(best_k) - static_cast<std::int64_t>(max_lag), best / mean};
}

}  // namespace xcorr
