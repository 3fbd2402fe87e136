// The finalize cascade over a 60-minute two-track meeting (12 chunks of 5 minutes) with the stub
// speech engine and no language model: the time of each stage, the whole run, its CPU time and
// the peak memory. Run once with echo cancelling off and once with it on.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "records/manifest_store.hpp"
#include "support/process_usage.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
namespace fin = app_core::commands::finalize;
namespace pl = app_core::commands::pipeline;

constexpr std::uint32_t kChunks = 12;
constexpr std::uint32_t kChunkSeconds = 300;

const fs::path& bench_dir() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("tamsu-bench-finalize-" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("tamsu-bench-finalize-" + std::to_string(::getpid()))); });
        return d;
    }();
    return dir;
}

// Turns of speech-like bursts: the mic talks in odd 4-second turns, the far side in even ones,
// with a faint bleed of the far side on the mic and a little noise on both.
void write_chunk(const fs::path& dir, std::uint32_t index, std::mt19937& rng) {
    const std::size_t n = std::size_t{kChunkSeconds} * 16000;
    std::vector<std::int16_t> mic(n), sys(n);
    std::normal_distribution<double> noise(0.0, 30.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const bool mic_turn = (i / 64000) % 2 == 1;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);
        const double voice = envelope * (std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 360 * t));
        const double far = mic_turn ? 0.0 : 6000 * voice;
        sys[i] = static_cast<std::int16_t>(far + noise(rng));
        mic[i] = static_cast<std::int16_t>((mic_turn ? 7000 * voice : 0.0) + 0.05 * far + noise(rng));
    }
    const fs::path chunk = dir / fmt::format("chunks/{:04}", index);
    fs::create_directories(chunk);
    (void)wav::write_wav_i16(chunk / "mic.wav", mic, 16000);
    (void)wav::write_wav_i16(chunk / "system.wav", sys, 16000);
}

const fs::path& template_session() {
    static const fs::path dir = [] {
        const fs::path d = bench_dir() / "template";
        records::SessionManifest m;
        m.session_id = "bench";
        m.created_at_unix_seconds = 1700000000;
        m.mic_source_description = "Bench mic";
        std::mt19937 rng(7);
        for (std::uint32_t i = 1; i <= kChunks; ++i) {
            write_chunk(d, i, rng);
            records::ChunkManifest c;
            c.index = i;
            c.started_at_unix_seconds = m.created_at_unix_seconds + (i - 1) * kChunkSeconds;
            c.ended_at_unix_seconds = c.started_at_unix_seconds + kChunkSeconds;
            c.duration_seconds = kChunkSeconds;
            c.mic_wav_relative = fmt::format("chunks/{:04}/mic.wav", i);
            c.system_wav_relative = fmt::format("chunks/{:04}/system.wav", i);
            m.chunks.push_back(c);
        }
        (void)records::save_manifest(d, m);
        return d;
    }();
    return dir;
}

void BM_FinalizeSixtyMinutes(benchmark::State& state) {
    const bool aec = state.range(0) != 0;
    const fs::path profile = bench_dir() / (aec ? "profile-aec" : "profile");
    const fs::path session = profile / "sessions" / "bench";
    app_core::state::AppState app(profile);
    app_core::state::VaultState vault;
    app.set_services(std::make_shared<pl::Services>(app_core_testing::with_stub_asr(pl::production_services(), "stub words")));
    std::map<std::string, double> stage_seconds;
    double total = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(session);
        fs::create_directories(session.parent_path());
        fs::copy(template_session(), session, fs::copy_options::recursive);
        if (aec) (void)records::update_manifest(session, [](records::SessionManifest& m) { m.aec_mode = records::AecMode::always; });
        state.ResumeTiming();

        std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> marks;
        const double cpu0 = bench_support::cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        fin::FinalizeRequest req;
        req.session_id = "bench";
        req.skip_label_gate = true;
        auto out = fin::run_finalize(app, vault, req, [&](fin::FinalizeProgress p) {
            marks.emplace_back(p.stage, std::chrono::steady_clock::now());
        });
        fin::join_background_mixdowns();
        const auto t1 = std::chrono::steady_clock::now();
        if (!out) state.SkipWithError(out.error().message().c_str());
        total = std::chrono::duration<double>(t1 - t0).count();
        cpu = bench_support::cpu_seconds() - cpu0;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            const auto end = i + 1 < marks.size() ? marks[i + 1].second : t1;
            stage_seconds[marks[i].first] = std::chrono::duration<double>(end - marks[i].second).count();
        }
    }
    for (const auto& [stage, s] : stage_seconds) state.counters["s_" + stage] = s;
    state.counters["total_s"] = total;
    state.counters["cpu_s"] = cpu;
    state.counters["peak_MB"] = bench_support::peak_rss_mb();
    state.counters["under_30s"] = total < 30.0 ? 1 : 0;
}

BENCHMARK(BM_FinalizeSixtyMinutes)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
