/*
 * Loads 16-bit samples from a WAV file and measures them: the strongest frequency, the loudness
 * and a cut by time. read_pcm16 returns an owned vector, and seconds gives a view into it, so the
 * vector must outlive the view. The measuring functions return 0 for input too short to measure.
 */
#include "testing/tone_analysis.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>

#include "audio_engine/wav_info.hpp"

namespace testing_support {

std::vector<std::int16_t> read_pcm16(const std::filesystem::path& path) {
    auto info = audio_engine::read_wav_info(path);
    if (!info || info->bits_per_sample != 16) return {};
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(info->data_offset));
    std::vector<std::int16_t> out(info->data_bytes / 2);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 2));
    // Keeps only what was really read when the file ends before the size its header announces.
    out.resize(static_cast<std::size_t>(in.gcount()) / 2);
    return out;
}

double dominant_hz(std::span<const std::int16_t> samples, double sample_rate) {
    const int n = static_cast<int>(samples.size());
    if (n < 2) return 0.0;
    std::vector<double> in(samples.begin(), samples.end());
    std::vector<std::complex<double>> out(static_cast<std::size_t>(n / 2 + 1));
    // FFTW_ESTIMATE plans without overwriting the input, which is already filled here; a measuring
    // plan would destroy it.
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    // Bin 0 is the constant offset, not a tone, so the search starts at bin 1.
    auto peak = std::max_element(out.begin() + 1, out.end(),
                                 [](const auto& a, const auto& b) { return std::abs(a) < std::abs(b); });
    // Bins lie sample_rate / n apart: 1600 samples at 16000 Hz give 10 Hz steps, so a peak in bin
    // 44 means 440 Hz.
    return static_cast<double>(peak - out.begin()) * sample_rate / n;
}

double rms(std::span<const std::int16_t> samples) {
    if (samples.empty()) return 0.0;
    double sum = 0.0;
    for (auto s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::span<const std::int16_t> seconds(const std::vector<std::int16_t>& track, double from_s, double to_s) {
    // Times count at 16000 samples a second, so 0.5 s is index 8000. Negative times become 0 and
    // late ones the track's end; a range that ends before it starts is empty.
    auto at = [&](double s) { return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(0.0, s) * 16000), 0, track.size()); };
    const std::size_t a = at(from_s), b = std::max(a, at(to_s));
    return {track.data() + a, b - a};
}

}  // namespace testing_support
