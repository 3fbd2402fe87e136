/*
 * Decides whether a WAV file is silent by comparing the RMS level of its samples with a fixed
 * floor in decibels.
 */
#include <cmath>

#include "transcript/echo_direction.hpp"
#include "wav/wav_io.hpp"

namespace transcript::echo_direction {

std::expected<bool, TranscriptError> is_silent_wav(const std::filesystem::path& path) {
    auto wav = wav::read_wav_i16(path);
    if (!wav) return std::unexpected(wav_error_at(wav.error()));
    const std::uint64_t cap = static_cast<std::uint64_t>(wav->sample_rate) * 4294967295ull / 1000ull;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wav->samples.size(), cap));
    if (n == 0) return true;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(wav->samples[i]) * wav->samples[i];
    const double rms = std::sqrt(sum / static_cast<double>(n));
    // Returns before the logarithm, which has no finite value at zero.
    if (rms < 1e-9) return true;
    // The floor lies just under -65 dB, or an RMS of about 18.4: a constant level of 18 is silent,
    // 19 is not.
    constexpr double kSilenceFloorDb = -(65.0 + 1.0 / 262144.0);
    return 20.0 * std::log10(rms / 32767.0) < kSilenceFloorDb;
}

}  // namespace transcript::echo_direction
