// The library commands through the dispatcher on the headless shell, over the generated library of
// 1,000 sessions, each beside the plain job in the same run:
//   - list_sessions with the listing cache dropped against one plain read of the 1,000 manifests (read,
//     parsed as generic JSON, three files tested): at most 1.5x; with the cache warm: under 5 ms;
//   - session_meta_get and list_tags, 10,000 calls from 8 threads through dispatch_command, against the
//     same library calls made directly from 8 threads: at least 0.8 of the direct rate; and beside the
//     direct calls whose results are also written as JSON, which every answer to a page needs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app_core/sessions/listing_cache.hpp"
#include "app_core/sessions/session_meta.hpp"
#include "app_core/commands/library/tags.hpp"
#include "app_core/state.hpp"
#include "support/generated_library.hpp"
#include "support/wired_main.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "tamsu_app/headless_shell.hpp"
#include "jsonrec/jsonrec.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kCalls = 10'000;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The program's command path: a headless shell, its application handle and the profile's state.
struct Program {
    tamsu_app::HeadlessShell shell;
    tamsu_app::AppHandle app{&shell};
    std::vector<std::string> ids;

    Program() {
        const auto& lib = bench_support::library();
        app.manage(std::make_shared<app_core::state::AppState>(lib.profile()));
        app.manage(std::make_shared<app_core::state::VaultState>());
        for (const auto& e : fs::directory_iterator(lib.profile() / "sessions")) ids.push_back(e.path().filename().string());
    }

    // Dispatches one call and waits for its answer; the answer's size, 0 for an error.
    std::size_t call(const std::string& name, std::string args) {
        std::atomic<std::size_t> size{0};
        std::atomic<bool> done{false};
        tamsu_app::Responder responder([&](tamsu_app::Answer a) {
            size = a.kind == tamsu_app::Answer::Kind::Error ? 0 : a.body.size();
            done = true;
            done.notify_one();
        });
        tamsu_app::Invoke invoke{name, {false, std::move(args)}, std::move(responder), "main", true};
        tamsu_app::dispatch_command(app, invoke);
        done.wait(false);
        return size;
    }
};

Program& program() {
    static Program p;
    return p;
}

void BM_ListSessionsColdAndWarmBesidePlainRead(benchmark::State& state) {
    auto& p = program();
    const fs::path sessions = bench_support::library().profile() / "sessions";
    double cold = 0, warm = 0, plain = 0;
    for (auto _ : state) {
        app_core::sessions::invalidate_listing_cache();
        auto t = Clock::now();
        if (p.call("list_sessions", "{}") < 1000) return state.SkipWithError("list_sessions failed");
        cold += ms_since(t);
        t = Clock::now();
        benchmark::DoNotOptimize(p.call("list_sessions", "{}"));
        warm += ms_since(t);
        t = Clock::now();
        benchmark::DoNotOptimize(bench_support::manifest_loop(sessions));
        plain += ms_since(t);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["cold_ms"] = cold / n;
    state.counters["warm_ms"] = warm / n;
    state.counters["plain_read_ms"] = plain / n;
    state.counters["cold_over_plain"] = cold / plain;
}
BENCHMARK(BM_ListSessionsColdAndWarmBesidePlainRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// kCalls calls spread over kThreads threads, half of them session_meta_get (a different session each
// time) and half list_tags; the milliseconds the whole took.
template <class Call>
double spread(Call&& call) {
    std::atomic<int> next{0};
    const auto t = Clock::now();
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
        threads.emplace_back([&] {
            for (int i = next++; i < kCalls; i = next++) call(i);
        });
    for (auto& th : threads) th.join();
    return ms_since(t);
}

template <class T>
std::size_t written_size(const std::expected<T, app_core::error::AppError>& result) {
    if (!result) return 0;
    return jsonrec::write_compact(*result).value_or(std::string()).size();
}

void BM_DispatchedBesideDirect(benchmark::State& state) {
    auto& p = program();
    const fs::path profile = bench_support::library().profile();
    std::atomic<std::size_t> failed{0};
    double dispatched = 0, direct = 0, written = 0;
    for (auto _ : state) {
        dispatched += spread([&](int i) {
            const std::size_t size = i % 2 ? p.call("list_tags", "{}")
                                           : p.call("session_meta_get", R"({"sessionId":")" + p.ids[static_cast<std::size_t>(i / 2) % p.ids.size()] + "\"}");
            if (size == 0) ++failed;
        });
        direct += spread([&](int i) {
            const bool ok = i % 2 ? app_core::commands::library::list_tags(profile).has_value()
                                  : app_core::sessions::session_meta_get(profile, p.ids[static_cast<std::size_t>(i / 2) % p.ids.size()]).has_value();
            if (!ok) ++failed;
        });
        // The same calls with their results written as the JSON a page receives.
        written += spread([&](int i) {
            const std::size_t size = i % 2 ? written_size(app_core::commands::library::list_tags(profile))
                                           : written_size(app_core::sessions::session_meta_get(
                                                 profile, p.ids[static_cast<std::size_t>(i / 2) % p.ids.size()]));
            if (size == 0) ++failed;
        });
    }
    if (failed) return state.SkipWithError("a call failed");
    const auto n = static_cast<double>(state.iterations());
    state.counters["dispatched_calls_per_s"] = kCalls * 1000.0 * n / dispatched;
    state.counters["direct_calls_per_s"] = kCalls * 1000.0 * n / direct;
    state.counters["written_calls_per_s"] = kCalls * 1000.0 * n / written;
    state.counters["dispatched_over_direct_rate"] = direct / dispatched;
    state.counters["dispatched_over_written_rate"] = written / dispatched;
}
BENCHMARK(BM_DispatchedBesideDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
TAMSU_BENCHMARK_MAIN();
