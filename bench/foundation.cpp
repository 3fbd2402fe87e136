// The file store's fast path and the log's cost per record, filtered and written.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app_core/logging.hpp"
#include "logging/log.hpp"
#include "syncsafe/syncsafe.hpp"
#include "support/wired_main.hpp"

namespace {

// The directory has a fixed name and nothing here removes it, so files from an earlier run may
// still be there when the next one starts.
std::filesystem::path bench_dir() {
    auto d = std::filesystem::temp_directory_path() / "tamsu-bench-foundation";
    std::filesystem::create_directories(d);
    return d;
}

// From the second iteration on the target already exists with the same 4096 bytes, so nearly every
// write timed here replaces a file and does not create one.
void BM_WriteAtomic4KiB(benchmark::State& state) {
    const auto target = bench_dir() / "settings.json";
    const std::string body(4096, 'x');
    for (auto _ : state) benchmark::DoNotOptimize(syncsafe::write_atomic(target, body));
}
BENCHMARK(BM_WriteAtomic4KiB)->Unit(benchmark::kMicrosecond);

void BM_Read4KiB(benchmark::State& state) {
    // A file of its own, written once before the loop, so the read does not depend on the write
    // benchmark having run.
    const auto target = bench_dir() / "read.json";
    (void)syncsafe::write(target, std::string(4096, 'x'));
    for (auto _ : state) benchmark::DoNotOptimize(syncsafe::read(target));
}
BENCHMARK(BM_Read4KiB)->Unit(benchmark::kMicrosecond);

void BM_LogBelowLevel(benchmark::State& state) {
    // With the level at Info the debug call below falls under it, so the loop times a record that
    // is filtered out.
    logging::set_max_level(logging::Level::Info);
    for (auto _ : state) logging::debug("syncsafe", "syncsafe: succeeded after {} retries", 2);
}
BENCHMARK(BM_LogBelowLevel);

void BM_FileLogRecord(benchmark::State& state) {
    app_core::logging::FileLog log(bench_dir() / "logs", "bench", false, app_core::logging::Clock::now,
                                   [](std::string_view) {});
    std::filesystem::create_directories(bench_dir() / "logs");
    for (auto _ : state) log.record(logging::Level::Info, "app_core::bench", "a line of typical length for the log file");
}
BENCHMARK(BM_FileLogRecord);

}  // namespace
TAMSU_BENCHMARK_MAIN();
