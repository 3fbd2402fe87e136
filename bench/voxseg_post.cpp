// Diarization after inference, on one thread: the clustering core (AHC, PLDA projection and VBx) on
// 2,000 training rows, and the whole post-inference of a 60-minute side (3,591 chunks). Inputs are
// like real ones: four speakers taking turns of a few seconds, their embeddings scattered around one
// direction each, PLDA parameters of the real shapes.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <cmath>
#include <random>

#include "support/process_usage.hpp"
#include "support/targets.hpp"
#include "testing/onnx/voxseg_models.hpp"
#include "testing/temp_dir.hpp"
#include "voxseg/clustering/ahc.hpp"
#include "voxseg/clustering/plda.hpp"
#include "voxseg/clustering/vbx.hpp"
#include "voxseg/pipeline/post_inference.hpp"

namespace {

namespace gen = testing_support::onnx::voxseg;
// Each chunk has 589 frames and 3 local speaker slots, and each slot has one 256-value embedding.
// There are more speakers than slots, so a window can meet a fourth voice, which side_of leaves
// out.
constexpr std::size_t DIM = 256, FRAMES = 589, LOCAL = 3, SPEAKERS = 4;

using bench_support::cpu_seconds;
using bench_support::current_rss_bytes;
using bench_support::peak_rss_bytes;

// Loaded once, on the first call, and shared by both benchmarks, which call it before their timed
// loops so that loading is not measured. The directory object lives only inside the lambda, so the
// loaded value must not depend on the files afterwards. There is no benchmark state here to report
// a failure to, hence the aborts.
const voxseg::clustering::plda::Plda& plda() {
    static const auto p = [] {
        testing_support::TempDir dir;
        if (!gen::write_plda_files(dir.path())) std::abort();
        auto loaded = voxseg::clustering::plda::Plda::load(dir.path());
        if (!loaded) std::abort();
        return *loaded;
    }();
    return p;
}

// Each centre is a random direction of length 1. Noise of 0.025 per dimension adds a vector of
// length about 0.025 * sqrt(256) = 0.4, so rows of one speaker scatter but stay nearer their own
// centre than another's. The fixed seed makes the same order of calls give the same embeddings.
struct Voices {
    std::vector<std::vector<float>> centre;
    std::mt19937 rng{17};
    std::normal_distribution<float> noise{0.0f, 0.025f};
    Voices() {
        std::normal_distribution<float> g(0.0f, 1.0f);
        for (std::size_t k = 0; k < SPEAKERS; ++k) {
            std::vector<float> c(DIM);
            float n = 0;
            // The comma operator draws the value and adds its square to n in one pass; the next
            // loop can then divide by the finished length.
            for (auto& v : c) v = g(rng), n += v * v;
            for (auto& v : c) v /= std::sqrt(n);
            centre.push_back(c);
        }
    }
    // The gain, between 0.5 and 1, multiplies centre and noise alike, so it changes a row's length
    // and not its direction. OUT must have room for DIM values.
    void embed(std::size_t k, std::span<float> out) {
        const float gain = 0.5f + 0.5f * std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        for (std::size_t d = 0; d < DIM; ++d) out[d] = gain * (centre[k][d] + noise(rng));
    }
};

// Speaker of each second: turns of 3 to 9 s, never the same speaker twice in a row.
std::vector<std::size_t> timeline(std::size_t seconds) {
    std::mt19937 rng(5);
    std::vector<std::size_t> who;
    std::size_t current = 0;
    // The last window starts at second chunks - 1 and its last frame lies 588 * 0.016875 = 9.92 s
    // later, so side_of reads up to index chunks + 8. The ten spare seconds keep that in range.
    while (who.size() < seconds + 10) {
        const std::size_t len = std::uniform_int_distribution<std::size_t>(3, 9)(rng);
        for (std::size_t i = 0; i < len; ++i) who.push_back(current);
        // The step is 1 to 3 modulo 4, never 0, so the speaker must change: from 3, a step of 2
        // gives 5 % 4 = 1.
        current = (current + std::uniform_int_distribution<std::size_t>(1, SPEAKERS - 1)(rng)) % SPEAKERS;
    }
    return who;
}

// Both random sources have fixed seeds, so equal chunk counts give equal inputs. The window is
// 160,000 samples and the step 16,000, that is 10 s moved on by 1 s, so neighbouring windows share
// 9 s and most turns show up in several chunks.
voxseg::pipeline::InferenceOutput side_of(std::size_t chunks) {
    voxseg::pipeline::InferenceOutput out;
    out.step_seconds = 1.0;
    out.step_samples = 16000;
    out.window_samples = 160000;
    for (std::size_t c = 0; c < chunks; ++c) out.chunk_start_frames.push_back(voxseg::pipeline::chunk_start_frame(c, 1.0));
    out.num_frames = voxseg::pipeline::num_frames(chunks, 1.0);
    out.segmentations = voxseg::Array3(chunks, FRAMES, LOCAL);
    // Starts as NaN because only slots that receive a speaker get an embedding below; the unused
    // ones stay NaN.
    out.embeddings = voxseg::Array3(chunks, LOCAL, DIM, std::nanf(""));
    const auto who = timeline(chunks);
    Voices voices;
    for (std::size_t c = 0; c < chunks; ++c) {
        // Local speakers in order of appearance within the window; a little overlap at each change.
        std::vector<std::size_t> local;
        for (std::size_t f = 0; f < FRAMES; ++f) {
            const double t = static_cast<double>(c) + static_cast<double>(f) * 0.016875;
            const std::size_t k = who[static_cast<std::size_t>(t)];
            auto it = std::find(local.begin(), local.end(), k);
            if (it == local.end()) {
                // All slots are taken, so a fourth speaker's frames mark nobody. Turns of 3, 3 and
                // 3 s from the window's start leave second 9 to such a speaker.
                if (local.size() == LOCAL) continue;
                local.push_back(k);
                // push_back may move the storage, so the iterator is taken again before the slot
                // number is computed from it.
                it = local.end() - 1;
            }
            const auto s = static_cast<std::size_t>(it - local.begin());
            // Values lie by chunk, then frame, then slot: chunk 1, frame 2, slot 1 is (589 + 2) *
            // 3 + 1 = 1774.
            out.segmentations.data[(c * FRAMES + f) * LOCAL + s] = 1.0f;
            // Three frames in every 59, about once a second, also mark the slot before, which
            // gives two voices at once. Slot 0 has none before it.
            if (s > 0 && f % 59 < 3) out.segmentations.data[(c * FRAMES + f) * LOCAL + s - 1] = 1.0f;
        }
        for (std::size_t s = 0; s < local.size(); ++s) voices.embed(local[s], out.embeddings.row(c, s));
    }
    return out;
}

void BM_ClusteringCore2000Rows(benchmark::State& state) {
    const auto side = side_of(1200);
    auto train = voxseg::pipeline::post_inference::training_set(side.segmentations, side.embeddings);
    // The 1,200 chunks offer at most 3,600 rows. The cap keeps fewer if training_set returns
    // fewer, and the `rows` counter shows the number really used. The data is cut to match, whole
    // rows from the end.
    train.rows = std::min<std::size_t>(train.rows, 2000);
    train.data.resize(train.rows * DIM);
    const auto& p = plda();
    // The 128 values match the 128 dimensions asked of transform below; change both together.
    std::vector<float> phi(p.psi().begin(), p.psi().begin() + 128);
    const voxseg::RunOptions o;
    for (auto _ : state) {
        const double cpu_before = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        const auto labels = voxseg::clustering::ahc::cluster(train, o.ahc_threshold);
        const auto features = p.transform(train, 128);
        // Takes labels as numbered from 0, so the highest plus one is the cluster count: 0, 0, 2,
        // 1 gives 3. It needs at least one row, since the result of max_element is dereferenced.
        const std::size_t k = *std::max_element(labels.begin(), labels.end()) + 1;
        const auto init = voxseg::clustering::vbx::initial_responsibilities(labels, k, o.init_smoothing);
        const auto r = voxseg::clustering::vbx::run_vbx(features, phi, init, o.fa, o.fb, o.max_iters, o.epsilon);
        benchmark::DoNotOptimize(r.sp.data());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["rows"] = static_cast<double>(train.rows);
        state.counters["ahc_clusters"] = static_cast<double>(k);
        state.counters["wall_s"] = wall;
        state.counters["cpu_s"] = cpu_seconds() - cpu_before;
        if (cpu_seconds() - cpu_before > 1.0) bench_support::miss_target(state, "AHC + PLDA + VBx on 2,000 rows above 1 s");
    }
}
BENCHMARK(BM_ClusteringCore2000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostInference60Min(benchmark::State& state) {
    // The last chunk starts at 3,590 s and lasts 10 s, which ends at 3,600 s.
    constexpr std::size_t chunks = 3591;
    const auto& p = plda();
    for (auto _ : state) {
        state.PauseTiming();
        // Rebuilt in each iteration, untimed, because the call below takes it by move. The rows
        // are counted before that move for the same reason, and the memory baseline is read after
        // it, so the input is not counted as growth.
        auto side = side_of(chunks);
        const auto rows = voxseg::pipeline::post_inference::training_set(side.segmentations, side.embeddings).rows;
        const double rss_before = current_rss_bytes();
        state.ResumeTiming();
        const double cpu_before = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        auto r = voxseg::pipeline::post_inference::post_inference(std::move(side), {}, p);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpu_seconds() - cpu_before;
        const double growth = peak_rss_bytes() - rss_before;  // an upper bound: the peak may predate the call
        benchmark::DoNotOptimize(r.segments.data());
        state.counters["training_rows"] = static_cast<double>(rows);
        state.counters["speakers"] = static_cast<double>(r.activations.cols);
        state.counters["segments"] = static_cast<double>(r.segments.size());
        state.counters["wall_s"] = wall;
        state.counters["cpu_s"] = cpu;
        state.counters["peak_growth_MB"] = growth / 1048576.0;
        // Checks the input rather than the speed: with too few rows of the possible 3 * 3,591 =
        // 10,773 the timing would describe an easier job.
        if (rows < 6000) state.SkipWithError("fewer than 6,000 training rows");
        if (cpu > 5.0) bench_support::miss_target(state, "post-inference of 60 minutes above 5 s");
        if (growth > 300.0 * 1048576.0) bench_support::miss_target(state, "post-inference above 300 MB beyond its input");
    }
}
BENCHMARK(BM_PostInference60Min)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Applies to the whole process, so it has to come before the benchmarks run.
    openblas_set_num_threads(1);  // one diarization runs on its caller's thread
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
