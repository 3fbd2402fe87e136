// Converting a minute of device audio into engine frames (target: 60 s of 48 kHz stereo in 0.3 s).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio_engine/resampler.hpp"

namespace {

// Speech-band content: a few partials, so the converter's filter does real work.
std::vector<float> minute_of_audio(std::uint32_t rate, std::uint16_t channels) {
    const std::size_t n = static_cast<std::size_t>(rate) * 60;
    std::vector<float> out(n * channels);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const auto v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                          0.2 * std::sin(2 * std::numbers::pi * 1700 * t) +
                                          0.1 * std::sin(2 * std::numbers::pi * 9000 * t));
        for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
    return out;
}

void BM_ResampleMinute(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto channels = static_cast<std::uint16_t>(state.range(1));
    const auto audio = minute_of_audio(rate, channels);
    const std::size_t packet = rate / 100 * channels;  // 10 ms device packets
    for (auto _ : state) {
        audio_engine::FrameResampler r(rate, channels);
        std::size_t frames = 0;
        for (std::size_t i = 0; i < audio.size(); i += packet)
            frames += r.push({audio.data() + i, std::min(packet, audio.size() - i)}).size();
        frames += r.flush().size();
        benchmark::DoNotOptimize(frames);
    }
    state.SetLabel("60 s of input per iteration");
}

}  // namespace

BENCHMARK(BM_ResampleMinute)->Args({48000, 2})->Args({44100, 2})->Args({16000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
