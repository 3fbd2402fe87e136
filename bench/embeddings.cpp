// The text embedder and the session index, each beside what it is measured against, in this order:
// - the indexes of 10 one-hour sessions built, then of 200 more, in one process (target: peak memory
//   after 210 at most 10 % above that after 10);
// - embed_texts over 1,024 passages of 20 to 300 words in batches of 16, on a generated model of the
//   real one's size (12 dense blocks of width 384), beside a bare session loop over the same model
//   and the same token ids, already built (target: at most 1.05 times its time; with the real model in
//   TAMSU_TEST_MODELS_DIR/bge-small-en-v1.5/ the same pair is reported for it);
// - load_session_index of a one-hour session beside reading its two files (target: at most 3 times).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <random>
#include <sstream>

#include "embeddings/embedder.hpp"
#include "embeddings/session_index.hpp"
#include "support/hour_transcript.hpp"
#include "support/plain_read.hpp"
#include "support/process_usage.hpp"
#include "support/targets.hpp"
#include "support/wired_main.hpp"
#include "testing/onnx/embedder_model.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using bench_support::cpu_seconds;
using bench_support::read_whole;
using bench_support::hour_transcript;
using bench_support::passage;
using bench_support::peak_rss_bytes;
using Clock = std::chrono::steady_clock;

constexpr std::size_t PASSAGES = 1024;
constexpr double THROUGHPUT_TARGET = 1.05;
constexpr double MEMORY_TARGET = 1.10;
constexpr double LOAD_TARGET = 3.0;

std::vector<std::string> passages() {
    std::mt19937 rng(62);
    std::uniform_int_distribution<std::size_t> length(20, 300);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < PASSAGES; ++i) out.push_back(passage(rng, length(rng)));
    return out;
}

std::optional<embeddings::Embedder> load_from(const fs::path& dir) {
    testing_support::ScopedEnv env{{"TAMSU_EMBED_DIR", dir.string()}};
    auto e = embeddings::load_embedder();
    if (!e) return std::nullopt;
    return std::move(*e);
}

// First in the run: peak memory only grows, so nothing before this may have raised it.
void BM_IndexBuildMemory(benchmark::State& state) {
    testing_support::TempDir dir;
    if (auto w = testing_support::onnx::write_embedder_model(dir / "model"); !w) return state.SkipWithError(w.error().c_str());
    auto embedder = load_from(dir / "model");
    if (!embedder) return state.SkipWithError("the model does not load");
    auto build = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t s = from; s < to; ++s) {
            const auto folder = dir / ("session-" + std::to_string(s));
            fs::create_directories(folder);
            auto r = embeddings::rebuild_session_index(folder, hour_transcript(s), *embedder);
            if (!r || !r->rebuilt) return false;
        }
        return true;
    };
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!build(0, 10)) return state.SkipWithError("a build failed");
        const double after_10 = peak_rss_bytes();
        if (!build(10, 210)) return state.SkipWithError("a build failed");
        const double after_210 = peak_rss_bytes();
        state.counters["peak_MB_after_10"] = after_10 / 1048576.0;
        state.counters["peak_MB_after_210"] = after_210 / 1048576.0;
        state.counters["growth"] = after_210 / after_10;
        state.counters["sessions_per_s"] = 210.0 / std::chrono::duration<double>(Clock::now() - t0).count();
        if (after_210 > MEMORY_TARGET * after_10)
            bench_support::miss_target(state, "peak memory after 210 sessions at " + std::to_string(after_210 / after_10) + " times that after 10, above 1.10");
    }
}
BENCHMARK(BM_IndexBuildMemory)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The batches as the model receives them: ids, mask and type ids, padded to the batch's longest text.
struct BareBatch {
    std::vector<std::int64_t> ids, mask, types;
    std::vector<std::int64_t> shape;
};

std::vector<BareBatch> bare_batches(const embeddings::Tokenizer& tokenizer, const std::vector<std::string>& texts) {
    std::vector<BareBatch> out;
    for (std::size_t first = 0; first < texts.size(); first += embeddings::EMBED_BATCH) {
        std::vector<embeddings::Encoding> encodings;
        std::size_t longest = 0;
        for (std::size_t i = first; i < std::min(first + embeddings::EMBED_BATCH, texts.size()); ++i) {
            encodings.push_back(*tokenizer.encode(texts[i]));
            longest = std::max(longest, std::min(encodings.back().ids.size(), embeddings::MAX_TOKENS));
        }
        BareBatch b;
        b.shape = {static_cast<std::int64_t>(encodings.size()), static_cast<std::int64_t>(longest)};
        b.ids.assign(encodings.size() * longest, 0);
        b.mask = b.types = b.ids;
        for (std::size_t r = 0; r < encodings.size(); ++r)
            for (std::size_t c = 0; c < std::min(encodings[r].ids.size(), longest); ++c) {
                b.ids[r * longest + c] = encodings[r].ids[c];
                b.mask[r * longest + c] = encodings[r].attention_mask[c];
                b.types[r * longest + c] = encodings[r].type_ids[c];
            }
        out.push_back(std::move(b));
    }
    return out;
}

// CPU time of the calling thread: the load and the plain read run on it alone, so this figure holds
// on a busy machine better than wall time.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Timed {
    double wall = 0;
    double cpu = 0;
};

template <typename F>
Timed timed(F&& work) {
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    work();
    return {std::chrono::duration<double>(Clock::now() - t0).count(), cpu_seconds() - cpu0};
}

template <typename F>
double thread_timed(F&& work) {
    const double t0 = thread_cpu_seconds();
    work();
    return thread_cpu_seconds() - t0;
}

// Runs the pair batch by batch, each bare run right before the embedder's run of the same texts, so
// that a busy machine slows both alike. The bare loop runs the embedder's own session (one model, one
// thread pool), so the only difference is the embedder's own work; that share is also measured
// directly: its time outside the model runs against its time inside them.
void throughput_pair(benchmark::State& state, const fs::path& model_dir) {
    auto embedder = load_from(model_dir);
    if (!embedder) return state.SkipWithError("the model does not load");
    const onnxrt::Session* bare = &embedder->session;
    const auto texts = passages();
    const auto batches = bare_batches(embedder->tokenizer, texts);
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const auto& names = bare->input_names();

    auto run_bare = [&](const BareBatch& b) {
        const onnxrt::Input inputs[] = {{names[0], std::span<const std::int64_t>(b.ids), b.shape},
                                        {names.size() > 1 ? names[1] : names[0], std::span<const std::int64_t>(b.mask), b.shape},
                                        {names.size() > 2 ? names[2] : names[0], std::span<const std::int64_t>(b.types), b.shape}};
        auto out = bare->run(std::span(inputs, std::min<std::size_t>(3, names.size())));
        benchmark::DoNotOptimize(out);
    };
    auto run_embed = [&](std::size_t batch) {
        const std::size_t first = batch * embeddings::EMBED_BATCH;
        auto v = embeddings::embed_texts(*embedder, std::span(views).subspan(first, std::min(embeddings::EMBED_BATCH, views.size() - first)));
        if (!v) state.SkipWithError(v.error().message().c_str());
        benchmark::DoNotOptimize(v);
    };
    for (std::size_t b = 0; b < 2; ++b) {  // warm both sessions
        run_bare(batches[b]);
        run_embed(b);
    }
    for (auto _ : state) {
        Timed bare_total, embed_total;
        double embed_inside = 0;
        for (std::size_t b = 0; b < batches.size(); ++b) {
            const auto t = timed([&] { run_bare(batches[b]); });
            const auto before = onnxrt::run_stats().nanoseconds;
            const auto e = timed([&] { run_embed(b); });
            embed_inside += static_cast<double>(onnxrt::run_stats().nanoseconds - before) / 1e9;
            bare_total.wall += t.wall;
            bare_total.cpu += t.cpu;
            embed_total.wall += e.wall;
            embed_total.cpu += e.cpu;
        }
        const double ratio = embed_total.wall / bare_total.wall;
        const double own_share = (embed_total.wall - embed_inside) / embed_inside;
        state.counters["bare_s"] = bare_total.wall;
        state.counters["embed_s"] = embed_total.wall;
        state.counters["bare_cpu_s"] = bare_total.cpu;
        state.counters["embed_cpu_s"] = embed_total.cpu;
        state.counters["ratio"] = ratio;
        state.counters["cpu_ratio"] = embed_total.cpu / bare_total.cpu;
        state.counters["outside_runs_share"] = own_share;
        state.counters["passages_per_s"] = static_cast<double>(PASSAGES) / embed_total.wall;
        if (ratio > THROUGHPUT_TARGET)
            bench_support::miss_target(state, ("embed_texts at " + std::to_string(ratio) + " times the bare model runs (" + std::to_string(bare_total.wall) +
                                 " s against " + std::to_string(embed_total.wall) + " s, process CPU " +
                                 std::to_string(embed_total.cpu / bare_total.cpu) + " times, outside the runs " +
                                 std::to_string(own_share * 100) + " %), above 1.05"));
    }
}

void BM_EmbedThroughputGenerated(benchmark::State& state) {
    testing_support::TempDir dir;
    testing_support::onnx::EmbedderModelOptions o;
    o.layers = 12;
    if (auto w = testing_support::onnx::write_embedder_model(dir.path(), o); !w) return state.SkipWithError(w.error().c_str());
    throughput_pair(state, dir.path());
}
BENCHMARK(BM_EmbedThroughputGenerated)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_EmbedThroughputRealModel(benchmark::State& state) {
    const char* models = std::getenv("TAMSU_TEST_MODELS_DIR");
    const auto dir = models ? fs::path(models) / "bge-small-en-v1.5" : fs::path();
    if (!models || !fs::exists(dir / "model.onnx")) {
        for (auto _ : state) {
        }
        return state.SetLabel("not run: no real model in TAMSU_TEST_MODELS_DIR/bge-small-en-v1.5/");
    }
    throughput_pair(state, dir);
}
BENCHMARK(BM_EmbedThroughputRealModel)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();


void BM_LoadIndex(benchmark::State& state) {
    testing_support::TempDir dir;
    if (auto w = testing_support::onnx::write_embedder_model(dir / "model"); !w) return state.SkipWithError(w.error().c_str());
    auto embedder = load_from(dir / "model");
    if (!embedder) return state.SkipWithError("the model does not load");
    const auto folder = dir / "session";
    fs::create_directories(folder);
    auto built = embeddings::rebuild_session_index(folder, hour_transcript(1), *embedder);
    if (!built) return state.SkipWithError(built.error().message().c_str());
    constexpr int ROUNDS = 400;
    for (auto _ : state) {
        std::vector<double> load, read;
        std::size_t passages = 0;
        for (int r = 0; r < ROUNDS; ++r) {
            read.push_back(thread_timed([&] {
                auto a = read_whole(folder / "chunks.json");
                auto b = read_whole(folder / "embeddings.bin");
                benchmark::DoNotOptimize(a.data());
                benchmark::DoNotOptimize(b.data());
            }));
            load.push_back(thread_timed([&] {
                auto loaded = embeddings::load_session_index(folder);
                passages = loaded && *loaded ? (*loaded)->index.chunks.size() : 0;
                benchmark::DoNotOptimize(loaded);
            }));
        }
        std::sort(load.begin(), load.end());
        std::sort(read.begin(), read.end());
        const double ratio = load[ROUNDS / 2] / read[ROUNDS / 2];
        state.counters["passages"] = static_cast<double>(passages);
        state.counters["load_us"] = load[ROUNDS / 2] * 1e6;
        state.counters["read_us"] = read[ROUNDS / 2] * 1e6;
        state.counters["ratio"] = ratio;
        if (ratio > LOAD_TARGET)
            bench_support::miss_target(state, "loading an index at " + std::to_string(ratio) + " times reading its files, above 3");
    }
}
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
