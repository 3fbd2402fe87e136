// Voiceprints on one thread: filter-bank features of 60 minutes of audio, and the speaker-count
// estimate over 1,000 embeddings of four voices (sampled down to 400, k-means for k = 2 … 8 and a
// silhouette pass each).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>

#include "support/process_usage.hpp"
#include "support/targets.hpp"
#include "support/wired_main.hpp"
#include "voiceprints/clustering.hpp"
#include "voiceprints/fbank.hpp"
#include "voiceprints/model.hpp"

namespace {

using bench_support::cpu_seconds;
using bench_support::peak_rss_bytes;

// Speech-like input: noise shaped by a slowly moving level, at 16-bit scale.
std::vector<float> sixty_minutes() {
    // 57.6 million floats, about 230 MB, which the process holds throughout the measurement.
    std::vector<float> x(16000u * 3600u);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The level repeats every 160,000 samples, or 10 s. The sine's argument reaches about 6.24
        // there, just short of a full turn, so the level swings between 800 and 8,800 with hardly
        // a jump at the seam.
        const float level = 4000.0f * (1.2f + std::sin(static_cast<float>(i % 160000) * 3.9e-5f));
        x[i] = std::round(level * d(rng));
    }
    return x;
}

// The input is made before the loop, and the 3 s target is held against CPU time, not wall time.
void BM_Fbank60Min(benchmark::State& state) {
    const auto samples = sixty_minutes();
    for (auto _ : state) {
        const double cpu_before = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const auto f = voiceprints::fbank(samples);
        // Inside the timed span, so the compiler cannot drop the feature computation as unused.
        benchmark::DoNotOptimize(f.values.data());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu_before;
        state.counters["frames"] = static_cast<double>(f.frames);
        state.counters["wall_s"] = wall;
        state.counters["cpu_s"] = cpu;
        state.counters["peak_MB"] = peak_rss_bytes() / 1048576.0;
        if (cpu > 3.0) bench_support::miss_target(state, "fbank of 60 minutes above 3 s");
    }
}
BENCHMARK(BM_Fbank60Min)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Scatters 1,000 unit vectors around four random unit centres; the fixed seed makes the expected
// count of four repeatable.
std::vector<voiceprints::Embedding> thousand_embeddings() {
    std::mt19937 rng(9);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<voiceprints::Embedding> centres(4, voiceprints::Embedding(256));
    for (auto& c : centres) {
        for (auto& v : c) v = g(rng);
        c = voiceprints::l2_normalize(c);
    }
    std::vector<voiceprints::Embedding> out;
    for (std::size_t i = 0; i < 1000; ++i) {
        // Voices change in runs of seven: 0 to 6 are voice 0, 7 to 13 voice 1, and 28 is voice 0
        // again.
        auto e = centres[(i / 7) % 4];
        // Noise of 0.04 on 256 values has a length of about 0.04 * 16 = 0.64 against a centre of
        // length 1, so an embedding's cosine with its centre is about 0.84.
        for (auto& v : e) v += 0.04f * g(rng);
        out.push_back(voiceprints::l2_normalize(e));
    }
    return out;
}

void BM_EstimateClusters1000(benchmark::State& state) {
    const auto embeddings = thousand_embeddings();
    for (auto _ : state) {
        const double cpu_before = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const auto k = voiceprints::estimate_clusters(embeddings);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu_before;
        state.counters["clusters"] = static_cast<double>(k);
        state.counters["wall_s"] = wall;
        state.counters["cpu_s"] = cpu;
        // The count is checked before the time, since a quick but wrong estimate would not meet
        // the purpose of the target.
        if (k != 4) state.SkipWithError("four voices not counted as four");
        if (cpu > 1.0) bench_support::miss_target(state, "estimate over 1,000 embeddings above 1 s");
    }
}
BENCHMARK(BM_EstimateClusters1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
