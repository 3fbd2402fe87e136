// The finalize cascade over a two-track meeting of 60 minutes or 3 hours (chunks of 5 minutes)
// with the stub speech engine and no language model: the time of each stage, the whole run, its
// CPU time and the peak memory, with echo cancelling off and on. With the chunk worker, the passes
// it runs while the meeting is recorded are run first over every chunk but the last (timed apart:
// ahead_s, ahead_cpu_s, and that CPU per recorded hour), and the run after Stop is timed alone.
// "Settled levels" adds one loud moment early in the meeting, as a cough or a knock on the desk
// gives: the archive's level is then set by it and stays put, so the segments encoded ahead hold;
// without one (these steady tones) the level moves with every chunk and they are all encoded again.
// The speech engine is the stub, or (asr 1) the Parakeet engine on a generated model of the real
// one's shapes: then last_chunk_asr_s is the last chunk's transcription alone, whole_meeting_s the
// stages after transcription, and asr_target_s 1.2 times the one plus the other.
// With denoising on (dn 1) the worker denoises the closed chunks too, and finalize the rest.
// load_1m is the machine's load as the run ended.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <cmath>
#include <random>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core/machine_settings.hpp"
#include "app_core/models.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "recording/passes/chunk_worker.hpp"
#include "recording/archive/compress.hpp"
#include "records/manifest_store.hpp"
#include "support/process_usage.hpp"
#include "support/wired_main.hpp"
#include "testing/onnx/parakeet_models.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
namespace fin = app_core::commands::finalize;
namespace pl = app_core::commands::pipeline;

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
void write_chunk(const fs::path& dir, std::uint32_t index, std::mt19937& rng, bool knock) {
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
    // A fifth of a second of a loud low tone on each side, in its own turn (echo cancelling would
    // take away a sound the far side played at the same moment, and denoising a click).
    if (knock)
        for (std::size_t i = 0; i < 3200; ++i) {
            const double body = std::sin(2 * M_PI * 220 * static_cast<double>(i) / 16000.0);
            mic[80000 + i] = static_cast<std::int16_t>(31000 * body);
            sys[16000 + i] = static_cast<std::int16_t>(30000 * body);
        }
    const fs::path chunk = dir / fmt::format("chunks/{:04}", index);
    fs::create_directories(chunk);
    (void)wav::write_wav_i16(chunk / "mic.wav", mic, 16000);
    (void)wav::write_wav_i16(chunk / "system.wav", sys, 16000);
}

fs::path template_session(std::uint32_t chunks, bool knock) {
    static std::map<std::pair<std::uint32_t, bool>, fs::path> made;
    auto& dir = made[{chunks, knock}];
    if (dir.empty()) {
        const fs::path d = bench_dir() / fmt::format("template-{}-{}", chunks, knock);
        records::SessionManifest m;
        m.session_id = "bench";
        m.created_at_unix_seconds = 1700000000;
        m.mic_source_description = "Bench mic";
        std::mt19937 rng(7);
        for (std::uint32_t i = 1; i <= chunks; ++i) {
            write_chunk(d, i, rng, knock && i == 1);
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
        dir = d;
    }
    return dir;
}

double load_1m() {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

// What the recorder's worker does while the meeting is recorded, every chunk but the last closed;
// with no live engine it transcribes them too. Run at normal priority here: during a recording it
// has the whole meeting's length for it.
void run_worker_ahead(const app_core::state::AppState& app, const fs::path& session, bool aec, bool denoise) {
    std::optional<std::int64_t> last_end;
    (void)records::update_manifest(session, [&](records::SessionManifest& m) { last_end = std::exchange(m.chunks.back().ended_at_unix_seconds, std::nullopt); });
    const std::atomic<bool> stop{false};
    recording::recorder::run_chunk_passes_ahead(
        session,
        {.archive_kbps = recording::compress::kMeetingOpusKbps, .echo_cancel = [aec] { return aec; },
         .transcribe = pl::transcribe_ahead(app), .denoise = denoise},
        stop);
    (void)records::update_manifest(session, [&](records::SessionManifest& m) { m.chunks.back().ended_at_unix_seconds = last_end; });
}

// The last chunk's two tracks through a fresh engine of the pass's choice, in seconds.
double last_chunk_asr_seconds(const app_core::state::AppState& app, const fs::path& session) {
    auto manifest = records::load_manifest(session);
    if (!manifest || manifest->chunks.empty()) return 0;
    const auto& last = manifest->chunks.back();
    auto engine = pl::services(app).select_engine(app.load_machine_settings(), app.profile_dir() / "models", std::nullopt, {});
    if (!engine) return 0;
    const std::string mic = last.mic_aec_wav_relative ? std::string(*last.mic_aec_wav_relative) : std::string(last.mic_wav_relative);
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& track : {mic, std::string(last.system_wav_relative)}) (void)(*engine)->transcribe(session / track, std::nullopt);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Arguments: minutes, echo cancelling, the chunk worker, settled levels, the engine, denoising.
void BM_Finalize(benchmark::State& state) {
    const auto chunks = static_cast<std::uint32_t>(state.range(0) * 60 / kChunkSeconds);
    const bool aec = state.range(1) != 0, worker = state.range(2) != 0, knock = state.range(3) != 0, parakeet = state.range(4) != 0;
    const bool denoise = state.range(5) != 0;
    const fs::path profile = bench_dir() / fmt::format("profile-{}-{}-{}-{}-{}-{}", chunks, aec, worker, knock, parakeet, denoise);
    const fs::path session = profile / "sessions" / "bench";
    app_core::state::AppState app(profile);
    if (denoise) {
        auto settings = app.load_machine_settings();
        settings.denoise_enabled = true;
        fs::create_directories(profile);
        const auto lock = app.lock_settings();
        if (auto saved = app_core::settings::save_machine_settings(settings, app.settings_path(), app.machine()); !saved)
            return state.SkipWithError(saved.error().message().c_str());
    }
    app_core::state::VaultState vault;
    if (parakeet) {
        app_core::models::register_model_catalog();
        if (auto r = testing_support::onnx::parakeet::write_parakeet_model(profile / "models" / "parakeet" / "parakeet-tdt-0.6b-v2-int8"); !r)
            return state.SkipWithError(r.error().c_str());
    } else {
        pl::set_services(app, std::make_shared<pl::Services>(app_core_testing::with_stub_asr(pl::production_services(), "stub words")));
    }
    std::map<std::string, double> stage_seconds;
    double total = 0, cpu = 0, ahead = 0, ahead_cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(session);
        fs::create_directories(session.parent_path());
        fs::copy(template_session(chunks, knock), session, fs::copy_options::recursive);
        if (aec) (void)records::update_manifest(session, [](records::SessionManifest& m) { m.aec_mode = records::AecMode::always; });
        if (worker) {
            const double c0 = bench_support::cpu_seconds();
            const auto a0 = std::chrono::steady_clock::now();
            run_worker_ahead(app, session, aec, denoise);
            ahead = std::chrono::duration<double>(std::chrono::steady_clock::now() - a0).count();
            ahead_cpu = bench_support::cpu_seconds() - c0;
        }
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
    state.counters["load_1m"] = load_1m();
    if (parakeet) {
        const double asr = last_chunk_asr_seconds(app, session);
        double whole = 0;
        for (const auto& [stage, s] : stage_seconds)
            if (stage != "finalizing" && stage != "echo-cancelling" && stage != "transcribing") whole += s;
        state.counters["last_chunk_asr_s"] = asr;
        state.counters["whole_meeting_s"] = whole;
        state.counters["asr_target_s"] = 1.2 * asr + whole;
        state.counters["asr_target_met"] = total <= 1.2 * asr + whole ? 1 : 0;
    }
    if (worker) {
        state.counters["ahead_s"] = ahead;
        state.counters["ahead_cpu_s"] = ahead_cpu;
        state.counters["ahead_cpu_s_per_hour"] = ahead_cpu * 3600.0 / ((chunks - 1) * double{kChunkSeconds});
        state.counters["under_5s"] = total <= 5.0 ? 1 : 0;
    }
}

BENCHMARK(BM_Finalize)
    ->ArgNames({"min", "aec", "worker", "settled", "asr", "dn"})
    ->ArgsProduct({{60, 180}, {0, 1}, {0, 1}, {0, 1}, {0}, {0}})
    ->ArgsProduct({{60, 180}, {1}, {0, 1}, {1}, {1}, {0}})
    ->ArgsProduct({{60, 180}, {1}, {0, 1}, {1}, {0}, {1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
