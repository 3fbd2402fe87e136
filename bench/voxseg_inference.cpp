// The diarization inference stage over 60 minutes of audio on the Split embedding path, with the
// generated models. The figure that matters is the stage's own cost outside the model runs (copying,
// decoding, masks, batching) and the memory it adds beyond the input: the model runs themselves are
// the generated networks' cost, not the real ones'.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>

#include "onnxrt/onnxrt.hpp"
#include "support/process_usage.hpp"
#include "support/targets.hpp"
#include "support/wired_main.hpp"
#include "testing/onnx/voxseg_models.hpp"
#include "testing/temp_dir.hpp"
#include "voxseg/inference/models.hpp"
#include "voxseg/pipeline/infer.hpp"
#include "voxseg/powerset.hpp"

namespace {

namespace gen = testing_support::onnx::voxseg;

constexpr double kSeconds = 3600.0;
constexpr double kOutsideLimitSeconds = 3.0;
constexpr double kSlackBytes = 64.0 * 1024 * 1024;

// Three voices in turns of a few seconds, each under a syllable envelope, over a little noise.
std::vector<float> meeting_audio() {
    auto s = gen::tone_turns(kSeconds, 4.0);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        s[i] = static_cast<float>(s[i] * std::min(1.0, 0.2 + std::fabs(std::sin(2 * M_PI * 1.3 * t)))) + noise(rng);
    }
    return s;
}

using bench_support::cpu_seconds;
using bench_support::current_rss_bytes;
using bench_support::peak_rss_bytes;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_InferenceStageSplit60Min(benchmark::State& state) {
    testing_support::TempDir dir;
    if (auto w = gen::write_models(dir.path(), {"b32", "split", "tail-b64"}); !w) {
        state.SkipWithError(w.error().c_str());
        return;
    }
    auto models = voxseg::inference::load_models(dir / "segmentation-3.0.onnx", dir / "wespeaker-voxceleb-resnet34.onnx",
                                                 voxseg::ExecutionProvider::Cpu);
    if (!models) {
        state.SkipWithError(models.error().message().c_str());
        return;
    }
    const auto samples = meeting_audio();
    const auto mapping = voxseg::powerset::powerset_mapping();
    for (auto _ : state) {
        const double rss_before = current_rss_bytes();
        const auto model_before = onnxrt::run_stats();
        const double cpu_before = cpu_seconds();
        const double thread_before = thread_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        auto out = voxseg::pipeline::infer_split(models->segmentation, models->embedding, mapping, samples);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpu_seconds() - cpu_before;
        const double thread_cpu = thread_cpu_seconds() - thread_before;
        if (!out) {
            state.SkipWithError(out.error().message().c_str());
            return;
        }
        const double model_s = static_cast<double>(onnxrt::run_stats().nanoseconds - model_before.nanoseconds) / 1e9;
        const double outside = wall - model_s;
        // The stage's own work on its thread: robust to a machine shared with other jobs.
        const double outside_cpu =
            thread_cpu - static_cast<double>(onnxrt::run_stats().caller_cpu_nanoseconds - model_before.caller_cpu_nanoseconds) / 1e9;
        const double results = static_cast<double>((out->segmentations.data.size() + out->embeddings.data.size()) * sizeof(float));
        const double growth = peak_rss_bytes() - rss_before;  // an upper bound: the peak may predate the call
        state.counters["wall_s"] = wall;
        state.counters["cpu_s"] = cpu;
        state.counters["model_runs_s"] = model_s;
        state.counters["outside_models_s"] = outside;
        state.counters["outside_models_cpu_s"] = outside_cpu;
        state.counters["chunks"] = static_cast<double>(out->segmentations.d0);
        state.counters["results_MB"] = results / 1048576.0;
        state.counters["peak_growth_MB"] = growth / 1048576.0;
        state.counters["growth_limit_MB"] = (results + kSlackBytes) / 1048576.0;
        if (outside_cpu > kOutsideLimitSeconds) bench_support::miss_target(state, "time outside the model runs above 3 s");
        if (growth > results + kSlackBytes) bench_support::miss_target(state, "memory beyond the input above the results + 64 MB");
    }
}
BENCHMARK(BM_InferenceStageSplit60Min)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
