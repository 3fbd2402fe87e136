// 60 s of both streams through the live echo canceller (engaged, estimating the delay) and the system feed,
// as 20 ms tap frames, on one thread. The counter cpu_s is the process CPU per 60 s; it should stay at or
// below 1 s of one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "recording/live/live_aec.hpp"
#include "recording/live/system_feed.hpp"
#include "support/process_usage.hpp"
#include "support/wired_main.hpp"

namespace {

// 960000 samples at 16 kHz. It is a multiple of 320, so the push loop below covers each stream
// completely in 3000 frames.
constexpr std::size_t kSamples = 60 * 16000;

// Synthetic input with a fixed seed, so repeated runs measure the same samples. far is filled
// first because mic is computed from it.
struct Streams {
    std::vector<std::int16_t> far = std::vector<std::int16_t>(kSamples);
    std::vector<std::int16_t> mic = std::vector<std::int16_t>(kSamples);
    Streams() {
        std::mt19937 rng(11);
        std::normal_distribution<double> hiss(0.0, 60.0);
        double phase = 0;
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double t = static_cast<double>(i) / 16000;
            // The pitch sweeps between 120 and 220 Hz. Adding up the phase step by step keeps the
            // tone continuous while its frequency changes.
            phase += 2 * M_PI * (170 + 50 * std::sin(2 * M_PI * 0.4 * t)) / 16000;
            // Clipping the negative half of the sine leaves about two bursts a second with silence
            // between them.
            const double env = std::max(0.0, std::sin(2 * M_PI * 2.1 * t));
            // The tone peaks below 7000 * 1.4 = 9800, which leaves ample room for the hiss within
            // 16 bits.
            far[i] = static_cast<std::int16_t>(7000 * env * (std::sin(phase) + 0.4 * std::sin(2.7 * phase)) + hiss(rng));
        }
        for (std::size_t i = 1920; i < kSamples; ++i)
            mic[i] = static_cast<std::int16_t>(0.5 * far[i - 1920] - 0.2 * far[i - 1990] + hiss(rng));
    }
};

// Copies as many samples as the frame holds, starting at pos, without a bounds check: the caller
// must keep the whole frame inside s.
audio_engine::TapFrame frame(const std::vector<std::int16_t>& s, std::uint64_t pos) {
    audio_engine::TapFrame f;
    f.stream_pos = pos;
    // One sample lasts 62500 ns at 16 kHz, so pos 320 is stamped 20 ms after pos 0.
    f.host_ns = 1'000'000'000 + pos * 62500;
    std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(pos), f.samples.size(), f.samples.begin());
    return f;
}

void BM_LiveAecAndSystemFeed60s(benchmark::State& state) {
    // Built once, before the measured loop, so generating the audio does not count in cpu_s.
    static const Streams streams;
    namespace lp = recording::live_pipeline;
    double cpu = 0;
    for (auto _ : state) {
        const double before = bench_support::cpu_seconds();
        // New objects in each iteration, so no adaptation carries over; constructing them falls
        // inside the CPU measurement.
        lp::LiveAec aec({{}, std::make_shared<std::atomic<bool>>(true), std::make_shared<std::atomic<bool>>(false),
                         std::make_shared<lp::LevelHistory>(), std::make_shared<recording::SpeechSeed>(), nullptr,
                         std::make_shared<lp::MicClockAnchor>(), {}});
        lp::SystemFeed feed({std::make_shared<lp::MicClockAnchor>(), std::make_shared<lp::TrackOffset>(0),
                             std::make_shared<lp::LevelHistory>(), nullptr});
        std::size_t out = 0;
        for (std::uint64_t p = 0; p + 320 <= kSamples; p += 320) {
            const auto sys = frame(streams.far, p);
            // The system frame goes in before the microphone frame of the same position, so the
            // canceller has been given the reference first.
            out += aec.push_system(sys).size();
            out += feed.push(sys).size();
            out += aec.push_mic(frame(streams.mic, p)).size();
        }
        benchmark::DoNotOptimize(out);
        cpu += bench_support::cpu_seconds() - before;
    }
    state.counters["cpu_s"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LiveAecAndSystemFeed60s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
