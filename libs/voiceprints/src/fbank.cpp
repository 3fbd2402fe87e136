/*
 * Turns audio samples into log mel energies, one row per overlapping frame. Each frame is centred,
 * pre-emphasised, windowed, zero-padded and transformed, and its power spectrum is summed under
 * triangular filters. Once the rows are complete, each column's mean over time is subtracted, so
 * values depend on the whole input and cannot be produced frame by frame. The filter spacing
 * assumes 16 kHz audio.
 */
#include "voiceprints/fbank.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

namespace voiceprints {
namespace {

// At 16 kHz this is 25 ms of audio, with a new frame starting every 10 ms.
constexpr std::size_t FRAME = 400;
constexpr std::size_t SHIFT = 160;
constexpr std::size_t FFT = 512;
// Real input has a mirrored spectrum, so only these 257 bins carry information.
constexpr std::size_t SPECTRUM = FFT / 2 + 1;
// Keeps the logarithm finite for a band without energy; the lowest possible value is about -15.94.
constexpr float FLOOR = 1.1920929e-7f;

float mel(float hz) { return 1127.0f * std::log(1.0f + hz / 700.0f); }

// One triangle: its nonzero weights, from bin `first` on (a filter's zero weights add nothing).
struct Filter {
    std::size_t first = 0;
    std::vector<float> weights;
};

// Spaces the triangles evenly on the mel scale, each one's centre being the left edge of the next,
// so neighbours overlap by half.
std::vector<Filter> mel_filters() {
    const float low = mel(20.0f);
    const float high = mel(8000.0f);
    const float delta = (high - low) / static_cast<float>(FBANK_BINS + 1);
    std::vector<Filter> filters(FBANK_BINS);
    for (std::size_t b = 0; b < FBANK_BINS; ++b) {
        const float left = low + static_cast<float>(b) * delta;
        const float centre = low + static_cast<float>(b + 1) * delta;
        const float right = low + static_cast<float>(b + 2) * delta;
        auto& f = filters[b];
        bool started = false;
        for (std::size_t k = 0; k < SPECTRUM; ++k) {
            // Bins lie 16000 / 512 = 31.25 Hz apart.
            const float m = mel(31.25f * static_cast<float>(k));
            float w = 0.0f;
            if (left < m && m < right) w = m <= centre ? (m - left) / (centre - left) : (right - m) / (right - centre);
            // Only leading zeros are skipped. Once a filter has started, zeros are stored too, so
            // that weights[j] still belongs to bin first + j.
            if (w == 0.0f && !started) continue;
            if (!started) f.first = k;
            started = true;
            f.weights.push_back(w);
        }
        while (!f.weights.empty() && f.weights.back() == 0.0f) f.weights.pop_back();
    }
    return filters;
}

// A Hann window raised to the power 0.85. Dividing by FRAME - 1 makes the last sample complete the
// period, so both ends come down to about zero.
std::vector<float> povey_window() {
    std::vector<float> w(FRAME);
    const float a = 2.0f * std::numbers::pi_v<float> / static_cast<float>(FRAME - 1);
    for (std::size_t i = 0; i < FRAME; ++i) w[i] = std::pow(0.5f - 0.5f * std::cos(a * static_cast<float>(i)), 0.85f);
    return w;
}

// Planning is not thread safe by itself; the process enables the planner's own lock once.
void thread_safe_planner() {
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

// Memory from fftwf_malloc has to go back through fftwf_free, not free or delete.
struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
struct PlanFree {
    void operator()(fftwf_plan p) const { fftwf_destroy_plan(p); }
};

}  // namespace

Features fbank(std::span<const float> samples) {
    Features out;
    if (samples.size() < FRAME) return out;
    // Only full frames count and a leftover tail is dropped: 16000 samples give 1 + 15600 / 160 =
    // 98.
    const std::size_t frames = 1 + (samples.size() - FRAME) / SHIFT;
    const auto filters = mel_filters();
    const auto window = povey_window();

    thread_safe_planner();
    std::unique_ptr<float, FftwFree> in(static_cast<float*>(fftwf_malloc(sizeof(float) * FFT)));
    std::unique_ptr<fftwf_complex, FftwFree> bins(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * SPECTRUM)));
    if (!in || !bins) throw std::bad_alloc();
    // The plan is tied to these two buffers, so each frame has to be written into the same memory.
    // Declared after them, it is destroyed before they are freed.
    std::unique_ptr<std::remove_pointer_t<fftwf_plan>, PlanFree> plan(
        fftwf_plan_dft_r2c_1d(static_cast<int>(FFT), in.get(), bins.get(), FFTW_ESTIMATE));

    out.frames = frames;
    out.values.resize(frames * FBANK_BINS);
    float* x = in.get();
    std::vector<float> power(SPECTRUM);
    for (std::size_t t = 0; t < frames; ++t) {
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(t * SHIFT), FRAME, x);
        float sum = 0.0f;
        for (std::size_t i = 0; i < FRAME; ++i) sum += x[i];
        const float mean = sum / static_cast<float>(FRAME);
        for (std::size_t i = 0; i < FRAME; ++i) x[i] -= mean;
        // Runs from the end so that x[i - 1] is still the unfiltered sample when it is used; going
        // forwards would feed results back in.
        for (std::size_t i = FRAME - 1; i > 0; --i) x[i] -= 0.97f * x[i - 1];
        // The first sample has no predecessor and stands in for its own, leaving 3 percent of it.
        x[0] -= 0.97f * x[0];
        for (std::size_t i = 0; i < FRAME; ++i) x[i] *= window[i];
        // The buffer starts uninitialised, so the 112 places behind the frame must be cleared
        // before the transform reads them.
        std::fill(x + FRAME, x + FFT, 0.0f);
        fftwf_execute(plan.get());
        for (std::size_t k = 0; k < SPECTRUM; ++k) power[k] = bins.get()[k][0] * bins.get()[k][0] + bins.get()[k][1] * bins.get()[k][1];
        float* row = out.values.data() + t * FBANK_BINS;
        for (std::size_t b = 0; b < FBANK_BINS; ++b) {
            const auto& f = filters[b];
            float e = 0.0f;
            for (std::size_t j = 0; j < f.weights.size(); ++j) e += power[f.first + j] * f.weights[j];
            row[b] = std::log(std::max(e, FLOOR));
        }
    }
    // The column sums run in double: a column of equal values (silence) then has exactly that mean
    // and normalises to exact zeros.
    for (std::size_t b = 0; b < FBANK_BINS; ++b) {
        double sum = 0.0;
        for (std::size_t t = 0; t < frames; ++t) sum += out.values[t * FBANK_BINS + b];
        const auto mean = static_cast<float>(sum / static_cast<double>(frames));
        // Also cancels loudness: a gain of 10 adds ln 100, about 4.6, to each energy above the
        // floor, and that constant disappears with the mean.
        for (std::size_t t = 0; t < frames; ++t) out.values[t * FBANK_BINS + b] -= mean;
    }
    return out;
}

}  // namespace voiceprints
