// Cutting a 2-hour two-track meeting (24 chunks of 300 s at 16 kHz, speech-like audio with pauses) 150 s
// into chunk 12: the split core and the truncation core, each beside `cp` of the cut chunk's two track
// files (the bytes a cut must rewrite), alternated in every iteration; medians over the iterations.
// Each core runs in a child process of its own, so its peak memory growth is that cut's alone. A
// truncation also deletes the 12 later chunk folders: `rm -rf` of a copy of them is reported beside it. The
// whole split command with the repair (meeting.opus rebuilt for both sessions) is reported beside it.
//
//   build/bench/bench_session_cut
//   build/bench/bench_session_cut --benchmark_filter=Command
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app_core/commands/library/split_session.hpp"
#include "app_core/commands/library/truncate_session.hpp"
#include "support/process_usage.hpp"
#include "support/meeting_chunks.hpp"
#include "support/scratch_dir.hpp"
#include "support/speechlike.hpp"
#include "support/wired_main.hpp"
#include "syncsafe/syncsafe.hpp"
#include "wav/wav_io.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace session = app_core::commands::library;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t T = 1'700'000'000;
constexpr std::uint64_t CUT_MS = (11 * 300 + 150) * 1000ull;  // 150 s into chunk 12
constexpr double TRACK_BYTES = 300.0 * 16000 * 2;             // one track of the cut chunk as samples

const fs::path& bench_dir() { return bench_support::scratch_dir("session-cut"); }

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The finalized 2-hour session: manifest, transcripts and chunk WAVs.
const fs::path& two_hour_session() {
    static const fs::path dir = [] {
        const fs::path d = bench_dir() / "template";
        const auto folders = bench_support::write_meeting_chunks(d, 24);
        records::SessionManifest m;
        m.session_id = "s1";
        m.created_at_unix_seconds = T;
        m.finalized_at_unix_seconds = T + 7300;
        records::SessionTranscript t;
        t.session_id = "s1";
        for (std::uint32_t c = 1; c <= 24; ++c) {
            const std::string& name = folders[c - 1];
            records::ChunkManifest chunk;
            chunk.index = c;
            chunk.started_at_unix_seconds = T + 300 * (c - 1);
            chunk.ended_at_unix_seconds = chunk.started_at_unix_seconds + 300;
            chunk.duration_seconds = 300;
            chunk.mic_wav_relative = name + "/mic.wav";
            chunk.system_wav_relative = name + "/system.wav";
            m.chunks.push_back(chunk);
            records::ChunkTranscript ct;
            ct.chunk_index = c;
            records::TrackTranscript track;
            for (std::uint32_t s = 0; s < 60; ++s) {
                records::Segment seg;
                seg.start_ms = s * 5000;
                seg.end_ms = s * 5000 + 4000;
                seg.text = "we talked about the quarterly numbers and who owns the follow-up";
                track.segments.push_back(seg);
            }
            ct.tracks.push_back(track);
            t.chunks.push_back(ct);
        }
        m.recording_segments = {{T, T + 7200, 1, 24}};
        (void)syncsafe::write_atomic(d / "manifest.json", *m.to_json_pretty());
        (void)syncsafe::write_atomic(d / "transcript.json", *t.to_json_pretty());
        (void)syncsafe::write_atomic(d / "transcript.dedup.json", *t.to_json_pretty());
        std::string live;
        for (std::uint64_t ms = 0; ms < 7'200'000; ms += 4000) live += "{\"start_ms\":" + std::to_string(ms) + ",\"text\":\"words\"}\n";
        (void)syncsafe::write_atomic(d / "live_transcript.jsonl", live);
        return d;
    }();
    return dir;
}

fs::path fresh_profile() {
    const fs::path profile = bench_dir() / "profile";
    fs::remove_all(profile);
    fs::create_directories(profile / "sessions");
    fs::copy(two_hour_session(), profile / "sessions" / "s1", fs::copy_options::recursive);
    ::sync();
    return profile;
}

struct ChildRun {
    bool ok = false;
    double wall = 0;
    double growth_bytes = 0;
};

// BODY in a forked child: its own wall time, and its peak RSS above what the child held when it started.
ChildRun in_child(const std::function<bool()>& body) {
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fd[0]);
        const double before = bench_support::current_rss_bytes();
        const auto t0 = Clock::now();
        const bool ok = body();
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double growth = bench_support::peak_rss_bytes() - before;
        const double out[3] = {ok ? 1.0 : 0.0, growth, wall};
        (void)!::write(pipe_fd[1], out, sizeof out);
        ::_exit(0);
    }
    ::close(pipe_fd[1]);
    double in[3] = {0, 0, 0};
    const bool got = ::read(pipe_fd[0], in, sizeof in) == sizeof in;
    ::close(pipe_fd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {got && in[0] == 1.0, in[2], in[1]};
}

// Wall time of a command run as a child process; negative when it failed.
double spawn_wall(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? wall : -1;
}

struct CopyWall {
    double cp = -1;       // cp alone: the bytes reach the page cache
    double cp_sync = -1;  // cp, then `sync` of the two copies: the bytes on disk, as the cut leaves its files
};
CopyWall cp_wall(const fs::path& profile) {
    const fs::path chunk = profile / "sessions/s1/chunks/0012", out = bench_dir() / "cp-out";
    fs::create_directories(out);
    CopyWall w;
    w.cp = spawn_wall({"cp", (chunk / "mic.wav").string(), (chunk / "system.wav").string(), out.string()});
    const double flushed = spawn_wall({"sync", (out / "mic.wav").string(), (out / "system.wav").string()});
    if (w.cp >= 0 && flushed >= 0) w.cp_sync = w.cp + flushed;
    fs::remove_all(out);
    return w;
}

// `rm -rf` of a copy of the chunk folders after the cut (13 to 24): what a truncation deletes besides its rewrite.
double rm_far_wall() {
    const fs::path copy = bench_dir() / "far-copy";
    std::vector<std::string> args{"rm", "-rf"};
    for (int c = 13; c <= 24; ++c) {
        char name[32];
        std::snprintf(name, sizeof name, "chunks/%04d", c);
        fs::create_directories(copy / name);
        fs::copy(two_hour_session() / name, copy / name, fs::copy_options::recursive);
        args.push_back((copy / name).string());
    }
    ::sync();
    return spawn_wall(args);
}

void run_core_beside_cp(benchmark::State& state, const std::function<bool(app_core::state::AppState&)>& core, bool deletes_far = false) {
    std::vector<double> ours, cp, cp_sync, ratio, ratio_sync, growth, rm;
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (deletes_far) rm.push_back(rm_far_wall());
        const fs::path profile = fresh_profile();
        state.ResumeTiming();
        ChildRun run;
        CopyWall copy;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == first) {
                run = in_child([&] {
                    app_core::state::AppState app(profile);
                    return core(app);
                });
                if (!run.ok) state.SkipWithError("the cut failed");
            } else {
                copy = cp_wall(profile);
                if (copy.cp_sync < 0) state.SkipWithError("cp failed");
            }
        }
        first = !first;
        state.SetIterationTime(run.wall);
        ours.push_back(run.wall);
        cp.push_back(copy.cp);
        cp_sync.push_back(copy.cp_sync);
        ratio.push_back(run.wall / copy.cp);
        ratio_sync.push_back(run.wall / copy.cp_sync);
        growth.push_back(run.growth_bytes);
    }
    state.counters["cut_ms"] = median(ours) * 1e3;
    state.counters["cp_ms"] = median(cp) * 1e3;
    state.counters["x_cp"] = median(ratio);
    state.counters["cp_sync_ms"] = median(cp_sync) * 1e3;
    state.counters["x_cp_sync"] = median(ratio_sync);
    state.counters["peak_growth_MiB"] = median(growth) / (1024.0 * 1024.0);
    state.counters["x_track"] = median(growth) / TRACK_BYTES;
    if (deletes_far) state.counters["rm_far_ms"] = median(rm) * 1e3;
    // A missed target says the figures.
    std::string figures = " (cut " + std::to_string(median(ours) * 1e3) + " ms, cp " + std::to_string(median(cp) * 1e3) + " ms, cp+sync " +
                          std::to_string(median(cp_sync) * 1e3) + " ms (" + std::to_string(median(ratio_sync)) + "x), peak growth " +
                          std::to_string(median(growth) / (1024.0 * 1024.0)) + " MiB";
    if (deletes_far) figures += ", rm -rf of the later chunks " + std::to_string(median(rm) * 1e3) + " ms";
    figures += ")";
    // The target is against cp plus sync: the cut must leave its bytes on disk, and so must the copy.
    if (median(ratio_sync) > 2.5)
        state.SkipWithError(("wall " + std::to_string(median(ratio_sync)) + "x cp plus sync, target 2.5x" + figures).c_str());
    if (median(growth) > 4 * TRACK_BYTES)
        state.SkipWithError(("peak growth " + std::to_string(median(growth) / TRACK_BYTES) + "x one track, target 4x" + figures).c_str());
}

void BM_SplitCoreBesideCp(benchmark::State& state) {
    run_core_beside_cp(state, [](app_core::state::AppState& app) { return session::split_session_at(app, "s1", CUT_MS).has_value(); });
}
BENCHMARK(BM_SplitCoreBesideCp)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_TruncateCoreBesideCp(benchmark::State& state) {
    run_core_beside_cp(
        state, [](app_core::state::AppState& app) { return session::truncate_session_after(app, "s1", CUT_MS).has_value(); }, true);
}
BENCHMARK(BM_TruncateCoreBesideCp)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

// The whole command: the core, then meeting.opus and transcript.md rebuilt for both sessions. No target.
void BM_SplitCommandWithRepair(benchmark::State& state) {
    std::vector<double> wall;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path profile = fresh_profile();
        state.ResumeTiming();
        const auto run = in_child([&] {
            app_core::state::AppState app(profile);
            app_core::state::VaultState vault;
            app_core::events::EventBus bus;
            app_core::commands::recording::ActiveRecordingHandle active;
            return session::split_session_command(app, vault, bus, active, "s1", CUT_MS).has_value();
        });
        if (!run.ok) state.SkipWithError("the split failed");
        state.SetIterationTime(run.wall);
        wall.push_back(run.wall);
    }
    state.counters["command_s"] = median(wall);
}
BENCHMARK(BM_SplitCommandWithRepair)->Iterations(3)->Unit(benchmark::kSecond)->UseManualTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
