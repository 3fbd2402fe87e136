#pragma once
// Generalised cross-correlation with phase transform: which delay best aligns two recordings of
// the same moment, and how clearly it dominates. Callable from any number of threads at once.
#include <cstdint>
#include <optional>
#include <span>

namespace xcorr {

struct XcorrPeak {
    std::int64_t lag = 0;   // samples; positive when `a` is a delayed copy of `b`
    float peak_ratio = 0;   // peak magnitude over the mean magnitude of all searched lags
};

// Searches lags in [-max_lag, max_lag]. No peak when either signal is empty or silent, when
// max_lag is 0, or when `min_rms` is given and either signal's RMS is below it.
std::optional<XcorrPeak> gcc_phat(std::span<const float> a, std::span<const float> b, std::uint64_t max_lag,
                                  std::optional<float> min_rms = std::nullopt);

}  // namespace xcorr
