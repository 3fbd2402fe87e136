// Question answering's retrieval, in this order:
// - peak memory of retrieve_excerpts over a library of 250, then 500 one-hour sessions with current
//   indexes (about 150 passages each) on the small generated embedder (target: after 500 at most 1.2
//   times the peak after 250). The indexes are built by a child process, so the figures are
//   retrieval's own;
// - retrieve_excerpts over those 500 sessions beside a bare loop in the same run that reads every
//   chunks.json (parsed with nlohmann::json) and embeddings.bin and computes the dot products
//   (target: at most 1.3 times its time, medians of alternating rounds);
// - the first question over 50 sessions whose indexes are stale, on the 12-block generated model:
//   the indexing time per session is reported, with no target;
// - the same 50 sessions indexed ahead by the background worker, beside a bare loop of embed_texts
//   over the same passages in batches of 16 (target: at most 1.1 times its time), then the first
//   question over them beside a second one (target: at most 1.3 times). The figures are printed
//   whether or not a target is met.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app_core/commands/qa/index_worker.hpp"
#include "app_core/commands/qa/qa.hpp"
#include "embeddings/session_index.hpp"
#include "records/manifest_store.hpp"
#include "support/hour_transcript.hpp"
#include "support/plain_read.hpp"
#include "support/process_usage.hpp"
#include "support/scratch_dir.hpp"
#include "support/targets.hpp"
#include "support/wired_main.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/onnx/embedder_model.hpp"
#include "testing/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace qa = app_core::commands::qa;
using bench_support::cpu_seconds;
using bench_support::read_whole;
using bench_support::peak_rss_bytes;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t SESSIONS = 500;
constexpr std::uint32_t STALE_SESSIONS = 50;
constexpr double MEMORY_TARGET = 1.2;
constexpr double TIME_TARGET = 1.3;
constexpr double WORKER_TARGET = 1.1;
constexpr int ROUNDS = 7;
const std::string QUESTION = "what did we decide about the budget for the next quarter";

const fs::path& scratch() { return bench_support::scratch_dir("qa-retrieval"); }
fs::path small_model() { return scratch() / "model-small"; }
fs::path pool() { return scratch() / "pool"; }
fs::path profile() { return scratch() / "profile"; }

std::string session_name(std::uint32_t s) {
    char name[32];
    std::snprintf(name, sizeof name, "tamsu-%010u", 1'700'000'000u + s * 3600u);
    return name;
}

// A session folder as a finalized meeting leaves it for retrieval: manifest.json and transcript.md.
bool write_session(const fs::path& folder, std::uint32_t s) {
    fs::create_directories(folder);
    records::SessionManifest m;
    m.session_id = folder.filename().string();
    m.created_at_unix_seconds = 1'700'000'000 + static_cast<std::int64_t>(s) * 3600;
    m.title = "Weekly planning " + std::to_string(s);
    return records::save_manifest(folder, m) && syncsafe::write(folder / "transcript.md", bench_support::hour_transcript(s));
}

std::optional<embeddings::Embedder> load_from(const fs::path& dir) {
    testing_support::ScopedEnv env{{"TAMSU_EMBED_DIR", dir.string()}};
    auto e = embeddings::load_embedder();
    if (!e) return std::nullopt;
    return std::move(*e);
}

// The 500 sessions with current indexes, built in a child process: the parent's peak memory then
// holds retrieval alone. Empty on success, else what failed.
std::string build_pool() {
    if (auto w = testing_support::onnx::write_embedder_model(small_model()); !w) return w.error();
    const pid_t pid = ::fork();
    if (pid < 0) return std::strerror(errno);
    if (pid == 0) {
        auto embedder = load_from(small_model());
        if (!embedder) ::_exit(2);
        for (std::uint32_t s = 0; s < SESSIONS; ++s) {
            const auto folder = pool() / session_name(s);
            if (!write_session(folder, s)) ::_exit(3);
            auto built = embeddings::rebuild_session_index(folder, bench_support::hour_transcript(s), *embedder);
            if (!built || !built->rebuilt) ::_exit(4);
        }
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "building the indexes failed (child status " + std::to_string(status) + ")";
    return {};
}

// Moves sessions [from, to) of the pool into the profile's library.
void move_into_library(std::uint32_t from, std::uint32_t to) {
    fs::create_directories(profile() / "sessions");
    for (std::uint32_t s = from; s < to; ++s) fs::rename(pool() / session_name(s), profile() / "sessions" / session_name(s));
}

// What retrieval is measured against: every session's chunks.json parsed, its embeddings.bin read,
// and a dot product for every vector. Answers the best score, so nothing is optimised away.
float bare_scan(const fs::path& sessions, const std::vector<float>& query) {
    float best = -2;
    for (const auto& entry : fs::directory_iterator(sessions)) {
        const auto chunks = nlohmann::json::parse(read_whole(entry.path() / "chunks.json"));
        benchmark::DoNotOptimize(chunks["chunks"].size());
        const auto bin = read_whole(entry.path() / "embeddings.bin");
        if (bin.size() < 8) continue;
        std::uint32_t count = 0;
        std::memcpy(&count, bin.data(), 4);
        const auto* values = reinterpret_cast<const float*>(bin.data() + 8);
        for (std::uint32_t v = 0; v < count; ++v) {
            float sum = 0;
            for (std::size_t i = 0; i < query.size(); ++i) sum += query[i] * values[v * embeddings::EMBED_DIM + i];
            best = std::max(best, sum);
        }
    }
    return best;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// First in the run: peak memory only grows, so nothing before this may have raised it.
void BM_QaRetrievalMemory(benchmark::State& state) {
    if (auto failed = build_pool(); !failed.empty()) return state.SkipWithError(failed.c_str());
    testing_support::ScopedEnv env{{"TAMSU_EMBED_DIR", small_model().string()}};
    const app_core::state::AppState app(profile());
    for (auto _ : state) {
        move_into_library(0, SESSIONS / 2);
        auto half = qa::retrieve_excerpts(app, QUESTION, qa::QA_TOP_K);
        if (!half || half->indexed_sessions != SESSIONS / 2) return state.SkipWithError("retrieval over 250 sessions failed");
        const double after_250 = peak_rss_bytes();
        move_into_library(SESSIONS / 2, SESSIONS);
        auto whole = qa::retrieve_excerpts(app, QUESTION, qa::QA_TOP_K);
        if (!whole || whole->indexed_sessions != SESSIONS) return state.SkipWithError("retrieval over 500 sessions failed");
        const double after_500 = peak_rss_bytes();
        state.counters["passages"] = whole->total_chunks;
        state.counters["peak_MB_after_250"] = after_250 / 1048576.0;
        state.counters["peak_MB_after_500"] = after_500 / 1048576.0;
        state.counters["growth"] = after_500 / after_250;
        if (after_500 > MEMORY_TARGET * after_250)
            bench_support::miss_target(state, "peak memory after 500 sessions at " + std::to_string(after_500 / after_250) + " times that after 250, above 1.2");
    }
}
BENCHMARK(BM_QaRetrievalMemory)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Rounds alternate the two, so a busy machine slows both alike; the medians are compared.
void BM_QaRetrievalTime(benchmark::State& state) {
    if (!fs::exists(profile() / "sessions" / session_name(SESSIONS - 1))) return state.SkipWithError("the library is not built");
    testing_support::ScopedEnv env{{"TAMSU_EMBED_DIR", small_model().string()}};
    const app_core::state::AppState app(profile());
    auto embedder = load_from(small_model());
    if (!embedder) return state.SkipWithError("the model does not load");
    const auto query = embeddings::embed_query(*embedder, QUESTION);
    if (!query) return state.SkipWithError(query.error().message().c_str());
    for (auto _ : state) {
        std::vector<double> bare_wall, bare_cpu, qa_wall, qa_cpu;
        for (int r = 0; r < ROUNDS; ++r) {
            double c0 = cpu_seconds();
            auto t0 = Clock::now();
            benchmark::DoNotOptimize(bare_scan(profile() / "sessions", *query));
            bare_wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            bare_cpu.push_back(cpu_seconds() - c0);
            c0 = cpu_seconds();
            t0 = Clock::now();
            auto result = qa::retrieve_excerpts(app, QUESTION, qa::QA_TOP_K);
            qa_wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            qa_cpu.push_back(cpu_seconds() - c0);
            if (!result || result->indexed_sessions != SESSIONS) return state.SkipWithError("retrieval failed");
            benchmark::DoNotOptimize(result);
        }
        const double ratio = median(qa_wall) / median(bare_wall);
        state.counters["bare_s"] = median(bare_wall);
        state.counters["retrieve_s"] = median(qa_wall);
        state.counters["ratio"] = ratio;
        state.counters["cpu_ratio"] = median(qa_cpu) / median(bare_cpu);
        if (ratio > TIME_TARGET)
            bench_support::miss_target(state, "retrieve_excerpts at " + std::to_string(ratio) + " times the bare loop, above 1.3");
    }
}
BENCHMARK(BM_QaRetrievalTime)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The 12-block generated model at dir/model; empty on success, else what failed.
std::string write_large_model(const fs::path& dir) {
    testing_support::onnx::EmbedderModelOptions o;
    o.layers = 12;
    auto w = testing_support::onnx::write_embedder_model(dir / "model", o);
    return w ? std::string() : w.error();
}

// dir/profile anew with the 50 sessions and no index.
bool write_stale_library(const fs::path& dir) {
    fs::remove_all(dir / "profile");
    for (std::uint32_t s = 0; s < STALE_SESSIONS; ++s)
        if (!write_session(dir / "profile" / "sessions" / session_name(s), s)) return false;
    return true;
}

// The first question over a library whose indexes are all stale: nearly all of it is indexing.
void BM_QaFirstQuestion(benchmark::State& state) {
    const auto dir = scratch() / "first";
    if (auto failed = write_large_model(dir); !failed.empty()) return state.SkipWithError(failed.c_str());
    testing_support::ScopedEnv env{{"TAMSU_EMBED_DIR", (dir / "model").string()}};
    const app_core::state::AppState app(dir / "profile");
    for (auto _ : state) {
        state.PauseTiming();
        if (!write_stale_library(dir)) return state.SkipWithError("a session was not written");
        state.ResumeTiming();
        const double c0 = cpu_seconds();
        const auto t0 = Clock::now();
        auto result = qa::retrieve_excerpts(app, QUESTION, qa::QA_TOP_K);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!result || result->indexed_sessions != STALE_SESSIONS) return state.SkipWithError("the first question failed");
        state.counters["sessions"] = STALE_SESSIONS;
        state.counters["passages"] = result->total_chunks;
        state.counters["s_per_session"] = wall / STALE_SESSIONS;
        state.counters["passages_per_s"] = result->total_chunks / wall;
        state.counters["cpu_s"] = cpu_seconds() - c0;
    }
}
BENCHMARK(BM_QaFirstQuestion)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The first question after the background worker: its indexing beside embedding the same passages
// alone, then the first question over its indexes beside a second question.
void BM_QaFirstQuestionAfterTheWorker(benchmark::State& state) {
    const auto dir = scratch() / "worker";
    if (auto failed = write_large_model(dir); !failed.empty()) return state.SkipWithError(failed.c_str());
    testing_support::ScopedEnv env{{"TAMSU_EMBED_DIR", (dir / "model").string()}};
    const app_core::state::AppState app(dir / "profile");
    for (auto _ : state) {
        if (!write_stale_library(dir)) return state.SkipWithError("a session was not written");

        // The bare loop: the model loaded once, every session's passages embedded 16 at a time.
        double c0 = cpu_seconds();
        auto t0 = Clock::now();
        {
            auto embedder = load_from(dir / "model");
            if (!embedder) return state.SkipWithError("the model does not load");
            for (std::uint32_t s = 0; s < STALE_SESSIONS; ++s) {
                const auto chunks = embeddings::chunk_transcript(bench_support::hour_transcript(s));
                for (std::size_t at = 0; at < chunks.size(); at += embeddings::EMBED_BATCH) {
                    std::vector<std::string_view> texts;
                    for (std::size_t i = at; i < std::min(chunks.size(), at + embeddings::EMBED_BATCH); ++i) texts.push_back(chunks[i].text);
                    auto v = embeddings::embed_texts(*embedder, texts);
                    if (!v) return state.SkipWithError(v.error().message().c_str());
                    benchmark::DoNotOptimize(v);
                }
            }
        }
        const double bare_wall = std::chrono::duration<double>(Clock::now() - t0).count(), bare_cpu = cpu_seconds() - c0;

        c0 = cpu_seconds();
        t0 = Clock::now();
        {
            qa::IndexWorker worker(app.profile_dir(), qa::IndexWorker::Options{.lowest_priority = false});
            worker.request_all();
            worker.wait_idle();
            if (worker.counts().built != STALE_SESSIONS) return state.SkipWithError("the worker did not index every session");
        }
        const double worker_wall = std::chrono::duration<double>(Clock::now() - t0).count(), worker_cpu = cpu_seconds() - c0;

        t0 = Clock::now();
        auto first = qa::retrieve_excerpts(app, QUESTION, qa::QA_TOP_K);
        const double first_wall = std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        auto second = qa::retrieve_excerpts(app, QUESTION, qa::QA_TOP_K);
        const double second_wall = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!first || !second || first->indexed_sessions != STALE_SESSIONS) return state.SkipWithError("a question failed");

        const double worker_ratio = worker_wall / bare_wall, first_ratio = first_wall / second_wall;
        state.counters["embed_loop_s"] = bare_wall;
        state.counters["worker_s"] = worker_wall;
        state.counters["worker_ratio"] = worker_ratio;
        state.counters["worker_cpu_ratio"] = worker_cpu / bare_cpu;
        state.counters["first_question_s"] = first_wall;
        state.counters["second_question_s"] = second_wall;
        state.counters["first_ratio"] = first_ratio;
        std::fprintf(stderr, "qa after the worker: embed loop %.2f s, worker %.2f s (%.3fx wall, %.3fx CPU), first question %.3f s, second %.3f s (%.3fx)\n",
                     bare_wall, worker_wall, worker_ratio, worker_cpu / bare_cpu, first_wall, second_wall, first_ratio);
        if (worker_ratio > WORKER_TARGET || first_ratio > TIME_TARGET)
            bench_support::miss_target(state, "over target: the worker above 1.1 times the embed loop, or the first question above 1.3 times the second");
    }
}
BENCHMARK(BM_QaFirstQuestionAfterTheWorker)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
