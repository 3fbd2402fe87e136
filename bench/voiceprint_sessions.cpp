// Voiceprint work over whole sessions with the generated models: diarizing a 60-minute two-track
// session (12 chunks of 300 s) by the voxseg and the k-means route, split into time inside model
// runs and the rest; and the rematch sweep over 50 sessions of 3 unlabeled clusters against 10
// stored voices, nothing matching, then one session that matches and re-seals the vault.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>

#include "app_core/commands/voiceprints/diarize.hpp"
#include "app_core/commands/voiceprints/match.hpp"
#include "app_core/machine_settings.hpp"
#include "app_core/paths.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "onnxrt/onnxrt.hpp"
#include "records/manifest.hpp"
#include "support/process_usage.hpp"
#include "support/targets.hpp"
#include "support/wired_main.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/onnx/voiceprint_model.hpp"
#include "testing/onnx/voxseg_models.hpp"
#include "testing/temp_dir.hpp"
#include "voiceprints/model.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace vp = app_core::commands::voiceprints;
namespace fs = std::filesystem;
using bench_support::cpu_seconds;
using bench_support::peak_rss_mb;

// Speaker k is a pure tone at TONES[k], so k has to be 0, 1 or 2.
constexpr double TONES[] = {400.0, 900.0, 1500.0};

// Writes bursts of 3,520 samples in each 4,000, that is 220 ms of tone and a 30 ms gap. The gaps
// keep what the buffer held, and an end past the buffer is cut.
void speak(std::vector<std::int16_t>& pcm, int k, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < std::min(end, pcm.size()); ++i)
        if ((i - begin) % 4000 < 3520)
            pcm[i] = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2 * std::numbers::pi * TONES[k] * static_cast<double>(i) / 16000.0)));
}

// Without a speaker the segment is unlabeled, the state the diarizing benchmark starts from.
records::Segment segment(std::uint32_t start, std::uint32_t end, std::optional<std::uint32_t> speaker = std::nullopt) {
    records::Segment s;
    s.start_ms = start;
    s.end_ms = end;
    s.text = "words";
    s.speaker_id = speaker;
    return s;
}

// A session folder of `chunks` chunks of `seconds`: the far side's speakers 0 and 1 alternate in
// 5 s turns (3.5 s of speech), the room's speaker 2 talks in the pauses of every other turn.
// With `clustered` the segments already carry clusters 0, 1 (far side) and 2 (room).
void write_session(const fs::path& dir, const std::string& id, std::uint32_t chunks, std::uint32_t seconds, bool clustered = false) {
    records::SessionManifest m;
    m.session_id = id;
    m.created_at_unix_seconds = 1'700'000'000;
    m.single_local_speaker = false;
    records::SessionTranscript t;
    t.session_id = id;
    for (std::uint32_t c = 1; c <= chunks; ++c) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "chunks/%04u", c);
        fs::create_directories(dir / folder);
        // Both tracks start silent and equally long, so the parts where nobody speaks need no
        // writing.
        std::vector<std::int16_t> system(std::size_t{seconds} * 16000, 0), mic(system.size(), 0);
        records::ChunkTranscript ct;
        ct.chunk_index = c;
        // The fixed positions matter below: track 0 is the far side and track 1 the room.
        ct.tracks.resize(2);
        ct.tracks[0].track = records::TrackKind::system;
        ct.tracks[1].track = records::TrackKind::mic;
        // 300 s give 60 turns and 30 s give 6. The length should be a multiple of 5, since the
        // audio is cut at the chunk's end but the segments are not.
        for (std::uint32_t turn = 0; turn * 5 < seconds; ++turn) {
            const std::uint32_t start = turn * 5000;
            const auto who = static_cast<int>(turn % 2);
            speak(system, who, std::size_t{start} * 16, std::size_t{start + 3500} * 16);
            ct.tracks[0].segments.push_back(segment(start, start + 3500, clustered ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(who)) : std::nullopt));
            // The room fills the 1.5 s pause of odd turns: turn 1 starts at 5 s, so speaker 2
            // talks from 8.5 s to 10 s and does not overlap the far side.
            if (turn % 2 == 1) {
                speak(mic, 2, std::size_t{start + 3500} * 16, std::size_t{start + 5000} * 16);
                ct.tracks[1].segments.push_back(segment(start + 3500, start + 5000, clustered ? std::optional<std::uint32_t>(2) : std::nullopt));
            }
        }
        records::ChunkManifest cm;
        cm.index = c;
        // Chunks follow each other without a gap: with 300 s chunks, chunk 2 starts 300 s after
        // the session was created.
        cm.started_at_unix_seconds = m.created_at_unix_seconds + std::int64_t{(c - 1) * seconds};
        cm.duration_seconds = seconds;
        // The manifest holds paths relative to the session folder; the files themselves are
        // written under dir with the same strings.
        cm.mic_wav_relative = std::string(folder) + "/mic.wav";
        cm.system_wav_relative = std::string(folder) + "/system.wav";
        (void)wav::write_wav_i16(dir / std::string(cm.mic_wav_relative), mic, 16000);
        (void)wav::write_wav_i16(dir / std::string(cm.system_wav_relative), system, 16000);
        m.chunks.push_back(cm);
        t.chunks.push_back(std::move(ct));
    }
    (void)syncsafe::write_atomic(dir / "manifest.json", *m.to_json_pretty());
    (void)syncsafe::write_atomic(dir / "transcript.json", *t.to_json_pretty());
}

// Writes the generated models to temporary folders and points the two environment variables at
// them. It has to be built before a model is loaded and kept alive while models are in use. A
// later instance replaces the variables with its own folders.
struct Models {
    testing_support::TempDir voiceprint, voxseg;
    Models() {
        (void)testing_support::onnx::voiceprint::write_model(voiceprint.path() / "model.onnx");
        (void)testing_support::onnx::voxseg::write_models(voxseg.path(), {});
        (void)testing_support::onnx::voxseg::write_plda_files(voxseg.path());
        ::setenv("TAMSU_VOICEPRINT_DIR", voiceprint.path().c_str(), 1);
        ::setenv("VOXSEG_MODELS_DIR", voxseg.path().c_str(), 1);
    }
};

// Measures one diarize_session call, with the settings and the session on disk before the clock
// starts. The argument picks the route: 1 for voxseg, 0 for k-means.
void BM_DiarizeSession60Min(benchmark::State& state) {
    const bool voxseg = state.range(0) == 1;
    Models models;
    testing_support::TempDir profile;
    app_core::state::AppState app(profile.path());
    auto settings = app.load_machine_settings();
    settings.diarizer = voxseg ? "voxseg" : "kmeans";
    (void)app_core::settings::save_machine_settings(settings, app.settings_path(), app.machine());
    const auto dir = app_core::paths::session_dir(profile.path(), "long");
    write_session(dir, "long", 12, 300);
    // Applies to the time outside model runs, not to the total: 30 s with 18 s in the model leaves
    // 12 s, which voxseg passes and k-means misses.
    const double limit = voxseg ? 15.0 : 10.0;
    for (auto _ : state) {
        // The model statistics are running totals, so the reading before the call is subtracted
        // from the one after it.
        const auto model_before = onnxrt::run_stats();
        const double cpu_before = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        auto summary = vp::diarize_session(app, "long", std::nullopt, std::nullopt);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu_before;
        const double model_s = static_cast<double>(onnxrt::run_stats().nanoseconds - model_before.nanoseconds) / 1e9;
        if (!summary) {
            state.SkipWithError(summary.error().message().c_str());
            break;
        }
        // The counters are filled before the limits are checked, because miss_target prints the
        // ones already set.
        state.counters["speakers"] = summary->speakers;
        state.counters["segments"] = summary->segments_labeled;
        state.counters["total_s"] = wall;
        state.counters["cpu_s"] = cpu;
        state.counters["model_s"] = model_s;
        state.counters["rest_s"] = wall - model_s;
        state.counters["peak_MB"] = peak_rss_mb();
        std::fprintf(stderr, "diarize: %.2f s total, %.2f s in model runs, %.2f s rest, peak %.0f MB\n", wall, model_s, wall - model_s,
                     peak_rss_mb());
        if (wall - model_s > limit) bench_support::miss_target(state, "time outside model runs above the limit");
        if (voxseg && peak_rss_mb() > 800) bench_support::miss_target(state, "peak memory above 800 MB");
    }
}
// The session is written once, before the loop, so a second iteration would meet whatever the
// first left on disk. Arg(1) comes first, so voxseg's peak memory is read before the k-means route
// has run.
BENCHMARK(BM_DiarizeSession60Min)->Arg(1)->Arg(0)->ArgName("voxseg")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Times a sweep in which no stored voice should match, then adds a voice that does and times a
// single session. The order matters: with the tone voice stored first, the sweep would no longer
// be free of matches.
void BM_RematchAll50Sessions(benchmark::State& state) {
    Models models;
    testing_support::TempDir profile;
    app_core::state::AppState app(profile.path());
    app_core::state::VaultState vault;
    if (auto r = app_core::commands::lifecycle::init_vault(app, vault, "v7#Qm2!xLp9@Rt4$Wz8&Kc3^Hn6*Bd5%"); !r) {
        state.SkipWithError(r.error().message().c_str());
        return;
    }
    // Ten voices far from every tone speaker.
    std::mt19937 rng(5);
    // Random directions in 256 dimensions are nearly at right angles: their cosine with a fixed
    // vector spreads around 0 by about 1/16. The fixed seed gives the same ten voices each time.
    std::normal_distribution<float> g(0.0f, 1.0f);
    (void)vault.with_keys([&](app_core::state::DecryptedKeys& keys) {
        for (int i = 0; i < 10; ++i) {
            std::vector<float> v(256);
            for (auto& x : v) x = g(rng);
            keys.voiceprints.push_back({"vp-" + std::to_string(i), "Voice", std::nullopt, {}, {voiceprints::l2_normalize(v)}, 0, {}, std::nullopt});
        }
    });
    // Each 30 s session has six turns, which gives clusters 0, 1 and 2 three segments each: 10.5 s
    // of speech for either far-side speaker and 4.5 s for the room.
    for (int i = 0; i < 50; ++i)
        write_session(app_core::paths::session_dir(profile.path(), "s" + std::to_string(i)), "s" + std::to_string(i), 1, 30, true);
    for (auto _ : state) {
        const auto model_before = onnxrt::run_stats();
        const double cpu_before = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const auto result = vp::rematch_all_sessions(app, vault);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["sessions"] = result.sessions_scanned;
        state.counters["matched"] = result.clusters_matched;
        state.counters["sweep_s"] = wall;
        state.counters["cpu_s"] = cpu_seconds() - cpu_before;
        const double model_s = static_cast<double>(onnxrt::run_stats().nanoseconds - model_before.nanoseconds) / 1e9;
        state.counters["model_s"] = model_s;
        std::fprintf(stderr, "sweep: %u sessions, %u matched, %.2f s wall (%.2f s in model runs), %.2f s cpu\n",
                     result.sessions_scanned, result.clusters_matched, wall, model_s, cpu_seconds() - cpu_before);
        // A sweep that scanned fewer sessions or found a match did different work, so its time
        // would say nothing about the target.
        if (result.sessions_scanned != 50 || result.clusters_matched != 0) state.SkipWithError("unexpected sweep counts");
        if (wall > 10.0) bench_support::miss_target(state, "sweep above 10 s");

        // One session whose first cluster is a stored voice: its match and the re-seal.
        (void)vault.with_keys([&](app_core::state::DecryptedKeys& keys) {
            // The stored voice is encoded from 4 s of speaker 0's tone, the same tone as cluster 0
            // in session s0, by the model the environment variable names.
            auto model = voiceprints::load_model();
            std::vector<std::int16_t> pcm(16000 * 4, 0);
            speak(pcm, 0, 0, pcm.size());
            keys.voiceprints.push_back({"tone", "Tone", std::nullopt, {}, {*voiceprints::encode_pcm(*model, pcm)}, 0, {}, std::nullopt});
        });
        // Started after the voice is stored, so loading the model and encoding the tone are not
        // counted.
        const auto t1 = std::chrono::steady_clock::now();
        auto one = vp::auto_match_session(app, vault, "s0");
        state.counters["one_match_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        // A failed call is also shown as 0, the same as no match.
        state.counters["one_matched"] = one ? *one : 0;
    }
}
// One iteration only: the loop leaves the tone voice in the vault, so a second sweep would start
// with a voice that matches.
BENCHMARK(BM_RematchAll50Sessions)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// What one model load costs (the sweep loads it once per session with unlabeled clusters).
void BM_LoadVoiceprintModel(benchmark::State& state) {
    // Writing the model files stays outside the loop, so an iteration covers the load and the
    // release of the loaded model.
    Models models;
    for (auto _ : state) benchmark::DoNotOptimize(voiceprints::load_model());
}
BENCHMARK(BM_LoadVoiceprintModel)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

TAMSU_BENCHMARK_MAIN();
