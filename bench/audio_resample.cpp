// Converting a minute of device audio into engine frames (target: 60 s of 48 kHz stereo in 0.3 s),
// beside a bare libsoxr loop doing the same job over the same packets: the same converter settings
// (high quality, one thread), the same 1024-sample blocks, the same downmix and 16-bit output.
#include <benchmark/benchmark.h>

#include <soxr.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "audio_engine/resampler.hpp"
#include "support/wired_main.hpp"

namespace {

double load_average() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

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

std::size_t resample_ours(const std::vector<float>& audio, std::uint32_t rate, std::uint16_t channels) {
    const std::size_t packet = rate / 100 * channels;  // 10 ms device packets
    audio_engine::FrameResampler r(rate, channels);
    std::size_t frames = 0;
    for (std::size_t i = 0; i < audio.size(); i += packet)
        frames += r.push({audio.data() + i, std::min(packet, audio.size() - i)}).size();
    frames += r.flush().size();
    return frames;
}

// The same job written directly over libsoxr: what the resampler must cost no more than.
struct BareSoxr {
    std::vector<float> mono, out = std::vector<float>(2048);
    std::vector<std::int16_t> samples;

    std::size_t run(const std::vector<float>& audio, std::uint32_t rate, std::size_t channels) {
        const std::size_t packet = rate / 100 * channels;
        mono.resize(audio.size() / channels + 1024);
        samples.resize(audio.size() / channels / 2 + 4096);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_t soxr = soxr_create(rate, 16000, 1, nullptr, &io, &quality, &runtime);
        std::size_t have = 0, fed = 0, produced = 0;
        auto take = [&](std::size_t n) {
            for (std::size_t i = 0; i < n; ++i)
                samples[produced++] = static_cast<std::int16_t>(std::clamp(out[i], -1.0f, 1.0f) * 32767.0f);
        };
        for (std::size_t i = 0; i < audio.size(); i += packet) {
            const std::size_t end = std::min(audio.size(), i + packet);
            for (std::size_t j = i; j < end; j += channels) {
                float sum = 0;
                for (std::size_t c = 0; c < channels; ++c) sum += audio[j + c];
                mono[have++] = sum / static_cast<float>(channels);
            }
            for (; have - fed >= 1024; fed += 1024) {
                std::size_t in_done = 0, out_done = 0;
                soxr_process(soxr, mono.data() + fed, 1024, &in_done, out.data(), out.size(), &out_done);
                take(out_done);
            }
        }
        if (have > fed) {
            std::size_t in_done = 0, out_done = 0;
            soxr_process(soxr, mono.data() + fed, have - fed, &in_done, out.data(), out.size(), &out_done);
            take(out_done);
        }
        for (std::size_t out_done = 1; out_done > 0;) {
            soxr_process(soxr, nullptr, 0, nullptr, out.data(), out.size(), &out_done);
            take(out_done);
        }
        soxr_delete(soxr);
        return produced;
    }
};

void BM_ResampleMinute(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto channels = static_cast<std::uint16_t>(state.range(1));
    const auto audio = minute_of_audio(rate, channels);
    for (auto _ : state) benchmark::DoNotOptimize(resample_ours(audio, rate, channels));
    state.SetLabel("60 s of input per iteration");
    state.counters["load"] = load_average();
}

// Both over the same minute, taking turns within each iteration so that the machine's load falls
// on both alike; the counter is the ratio of their summed times.
void BM_ResampleBesideBareSoxr(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto channels = static_cast<std::uint16_t>(state.range(1));
    const auto audio = minute_of_audio(rate, channels);
    BareSoxr bare;
    double ours_s = 0, bare_s = 0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        for (int turn = 0; turn < 6; ++turn) {
            const auto t0 = clock::now();
            if (turn % 2 == 0)
                benchmark::DoNotOptimize(resample_ours(audio, rate, channels));
            else
                benchmark::DoNotOptimize(bare.run(audio, rate, channels));
            (turn % 2 == 0 ? ours_s : bare_s) += std::chrono::duration<double>(clock::now() - t0).count();
        }
    }
    state.counters["ours_ms_per_minute"] = ours_s * 1000 / (3.0 * static_cast<double>(state.iterations()));
    state.counters["bare_soxr_ms_per_minute"] = bare_s * 1000 / (3.0 * static_cast<double>(state.iterations()));
    state.counters["x_bare_soxr"] = ours_s / bare_s;
    state.counters["load"] = load_average();
}

}  // namespace

BENCHMARK(BM_ResampleMinute)->Args({48000, 2})->Args({44100, 2})->Args({16000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleBesideBareSoxr)->Args({48000, 2})->Args({44100, 2})->Unit(benchmark::kMillisecond);
TAMSU_BENCHMARK_MAIN();
