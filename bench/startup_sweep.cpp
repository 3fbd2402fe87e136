// The start-up sweep over a library of 1,000 finalized sessions with nothing to repair (each an
// hour-long meeting of 12 chunks with its derived files): the orphan scan and the integrity pass, beside
// a plain read and parse of the same manifests as the floor. Target: the sweep in at most 1 s.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include "app_core/commands/finalize/sweep.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "records/manifest_store.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"
#include "support/wired_main.hpp"

namespace {

namespace fs = std::filesystem;
namespace fin = app_core::commands::finalize;
constexpr int kSessions = 1000;

// Builds the whole library in its constructor, inside a temporary directory that lasts as long as
// the object.
struct Library {
    testing_support::TempDir root;
    Library() {
        for (int s = 0; s < kSessions; ++s) {
            // The day stays within 01 to 28 while the four-digit suffix keeps each id unique:
            // session 29 becomes "2026-01-02_0029".
            const std::string id = fmt::format("2026-01-{:02}_{:04}", s % 28 + 1, s);
            const fs::path dir = root / "sessions" / id;
            records::SessionManifest m;
            m.session_id = id;
            m.created_at_unix_seconds = 1'700'000'000 + s * 3600;
            // The 12 chunks of 300 s end 3,600 s after the start, so finalizing falls 100 s after
            // the last chunk; the next session starts at 3,600 s.
            m.finalized_at_unix_seconds = m.created_at_unix_seconds + 3700;
            for (std::uint32_t i = 1; i <= 12; ++i) {
                const std::string chunk = fmt::format("chunks/{:04}/", i);
                m.chunks.push_back({.index = i,
                                    .started_at_unix_seconds = m.created_at_unix_seconds + 300 * (i - 1),
                                    .ended_at_unix_seconds = m.created_at_unix_seconds + 300 * i,
                                    .duration_seconds = 300,
                                    .mic_wav_relative = chunk + "mic.wav",
                                    .system_wav_relative = chunk + "system.wav"});
            }
            fs::create_directories(dir);
            (void)records::save_manifest(dir, m);
            for (const char* f : {"transcript.json", "transcript.dedup.json", "transcript.md", "meeting.opus", "summary.json", "chapters.json"})
                (void)syncsafe::write(dir / f, "{}");
        }
    }
};

// Built on the first call and shared by both benchmarks, which call it before their timed loops so
// that generating the files is not measured.
Library& library() {
    static Library lib;
    return lib;
}

// User plus system time of the whole process, all threads together, so work done off the
// benchmark's thread is counted too.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_StartupSweep1000Finalized(benchmark::State& state) {
    auto app = std::make_shared<app_core::state::AppState>(library().root.path());
    auto vault = std::make_shared<app_core::state::VaultState>();
    app_core::events::EventBus bus;
    const double cpu0 = cpu_seconds();
    for (auto _ : state) {
        fin::startup_sweep_task({app, vault, &bus});
        // Waiting inside the timed loop charges any background run to the sweep that began it; a
        // wait that fails marks the benchmark as an error.
        if (!fin::wait_background_runs(std::chrono::seconds(60))) state.SkipWithError("orphan batch started");
    }
    state.counters["cpu_s_per_sweep"] = (cpu_seconds() - cpu0) / static_cast<double>(state.iterations());
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Linux gives ru_maxrss in KiB. It is the process's high-water mark, so it also covers
    // building the library and whatever ran earlier, not the sweep alone.
    state.counters["peak_rss_mib"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_StartupSweep1000Finalized)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: listing the folders and parsing every manifest once.
void BM_ReadAllManifests(benchmark::State& state) {
    const fs::path sessions = library().root / "sessions";
    for (auto _ : state) {
        auto dirs = app_core::sessions::list_session_dirs(sessions);
        std::size_t read = 0;
        // Adds 1 for each manifest that loads; handing the total to DoNotOptimize below keeps the
        // compiler from dropping it as unused.
        for (const auto& d : *dirs) read += records::load_manifest(d).has_value();
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_ReadAllManifests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
