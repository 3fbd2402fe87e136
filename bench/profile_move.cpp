// Moving a 1 GB profile beside `cp -r` of the same folder. Both copy into a fresh folder on the
// same file system, alternately, so the page cache treats them alike; the figure is the ratio of
// the medians (target: at most 1.2).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app_core/commands/settings/settings.hpp"
#include "support/wired_main.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& bench_dir() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("tamsu-bench-profile-move-" + std::to_string(::getpid()));
        fs::create_directories(d / "config");
        // The move records the new location in the bootstrap file; keep it away from the real one.
        ::setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("tamsu-bench-profile-move-" + std::to_string(::getpid()))); });
        return d;
    }();
    return dir;
}

void write_random(const fs::path& path, std::size_t bytes, std::mt19937_64& rng) {
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::ofstream out(path, std::ios::binary);
    while (bytes > 0) {
        for (auto& w : block) w = rng();
        const std::size_t n = std::min(bytes, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        bytes -= n;
    }
}

// A profile shaped like a real one: 40 sessions, each with 5-minute chunk WAVs on two tracks and a
// handful of small records, plus the vault, settings and a logs folder. About 1 GB in all.
const fs::path& one_gigabyte_profile() {
    static const fs::path profile = [] {
        const fs::path p = bench_dir() / "profile";
        std::mt19937_64 rng(7);
        for (int s = 0; s < 40; ++s) {
            const fs::path session = p / "sessions" / ("2026-12-01_10-" + std::to_string(10 + s));
            for (int c = 0; c < 2; ++c)
                for (const char* track : {"mic", "system"}) {
                    const fs::path chunk = session / "chunks" / (std::string(track) + "_" + std::to_string(c) + ".wav");
                    fs::create_directories(chunk.parent_path());
                    write_random(chunk, 6'200'000, rng);
                }
            for (const char* name : {"manifest.json", "transcript.json", "transcript.md", "summary.json", "summary.md", "notes.md"})
                write_random(session / name, 20'000, rng);
        }
        fs::create_directories(p / "logs");
        for (int i = 0; i < 5; ++i) write_random(p / "logs" / ("tamsu." + std::to_string(i) + ".log"), 1'000'000, rng);
        write_random(p / "keys.vault.json", 4'000, rng);
        write_random(p / "settings.json", 2'000, rng);
        return p;
    }();
    return profile;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<double> g_cp_wall;
int g_round = 0;

fs::path fresh_destination(const char* who) {
    const fs::path d = bench_dir() / (std::string(who) + "-" + std::to_string(g_round++));
    fs::remove_all(d);
    return d;
}

void BM_CpDashR(benchmark::State& state) {
    const fs::path src = one_gigabyte_profile();
    for (auto _ : state) {
        const fs::path dst = fresh_destination("cp");
        ::sync();
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("cp", "cp", "-r", src.c_str(), dst.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("cp -r failed");
        state.SetIterationTime(wall);
        g_cp_wall.push_back(wall);
        fs::remove_all(dst);
    }
}
BENCHMARK(BM_CpDashR)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();

void BM_MoveProfile(benchmark::State& state) {
    const fs::path src = one_gigabyte_profile();
    double wall = 0;
    for (auto _ : state) {
        const fs::path dst = fresh_destination("move");
        ::sync();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = app_core::commands::settings::move_profile(src, dst.string(), false);
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!r) {
            static std::string error;
            error = r.error().message();
            state.SkipWithError(error.c_str());
        }
        state.SetIterationTime(wall);
        fs::remove_all(dst);
    }
    if (const double ref = median(g_cp_wall); ref > 0) state.counters["x_cp_time"] = wall / ref;
}
BENCHMARK(BM_MoveProfile)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
