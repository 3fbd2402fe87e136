// Importing a long MP3 meeting beside ffmpeg doing the same job (decode, fold to mono, 16 kHz, WAV),
// and deleting a 2-hour session beside `rm -rf` of an identical copy. Each pair runs alternately in
// every iteration; the figures are medians over the iterations. Both imports run in a child process
// of their own, so each peak RSS is that one import's.
//
//   build/bench/bench_import_delete                 (10-minute, 2-hour and 4-hour imports; the delete)
//   build/bench/bench_import_delete --benchmark_filter=Delete
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app_core/commands/import/import.hpp"
#include "app_core/commands/library/delete_session.hpp"
#include "support/meeting_chunks.hpp"
#include "support/scratch_dir.hpp"
#include "support/speechlike.hpp"
#include "support/wired_main.hpp"
#include "wav/wav_io.hpp"

// posix_spawnp takes the environment as an argument, and POSIX leaves it to the program to declare
// this variable. Passing it on gives ffmpeg and rm the same environment as the benchmark.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& bench_dir() { return bench_support::scratch_dir("import-delete"); }

// Speech over pink noise, 44.1 kHz stereo at 128 kb/s: one minute encoded, its frames then copied
// `minutes` times over (not encoded again).
fs::path meeting_mp3(int minutes) {
    // Keyed by length, so each MP3 is made once per process however often the benchmark function
    // is entered. The one-minute file below is shared by all lengths.
    static std::map<int, fs::path> made;
    if (auto it = made.find(minutes); it != made.end()) return it->second;
    const fs::path speech = bench_dir() / "speech.wav", noise = bench_dir() / "noise.wav", minute = bench_dir() / "minute.mp3";
    if (!fs::exists(minute)) {
        const std::string text =
            "The quarterly numbers came in a little under what we planned, mostly because two of the larger "
            "customers moved their renewals into the next month. Marketing wants to hold the launch until the "
            "new pricing page is ready, and engineering says the migration can finish by Thursday if nobody "
            "touches the schema again. Let us take the open questions one at a time and write down who owns each.";
        // The steps are joined with && so a failing tool stops the chain and gives a nonzero
        // status. The filter pads the speech with silence and cuts it at 60 seconds, so the minute
        // is exact whatever the speaking time. The right channel is the left at 0.8, which makes
        // the two channels differ when they are folded to mono.
        const std::string cmd = "espeak-ng -s 150 -w " + speech.string() + " \"" + text + " " + text + " " + text + "\" && " +
                                "sox -n -r 44100 -c 1 " + noise.string() + " synth 60 pinknoise vol 0.02 && " +
                                "ffmpeg -v error -nostdin -y -i " + speech.string() + " -i " + noise.string() +
                                " -filter_complex \"[0:a]aresample=44100,apad,atrim=0:60[s];[s][1:a]amix=inputs=2:duration=first,"
                                "pan=stereo|c0=c0|c1=0.8*c0\" -c:a libmp3lame -b:a 128k " + minute.string();
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not make the MP3 fixture\n");
    }
    const fs::path out = bench_dir() / ("meeting-" + std::to_string(minutes) + "min.mp3");
    // -stream_loop counts the repeats after the first pass, hence minus one: 10 minutes is one
    // pass and 9 repeats of the minute.
    const std::string loop = "ffmpeg -v error -nostdin -y -stream_loop " + std::to_string(minutes - 1) + " -i " + minute.string() +
                             " -c copy " + out.string();
    if (std::system(loop.c_str()) != 0) std::fprintf(stderr, "could not make the %d-minute MP3\n", minutes);
    return made[minutes] = out;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
// Takes a copy, so sorting leaves the caller's order alone. For an even count it gives the upper
// of the two middle values: 4 values give index 2, the third smallest. The iteration counts
// registered below are odd, so there it is the true middle.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall and CPU times are in seconds, CPU being user plus system time. The run counts as failed
// until wait_child has seen a clean exit.
struct ChildRun {
    bool ok = false;
    double wall = 0, cpu = 0, peak_mib = 0;
};

// Waits for the child and takes its own figures (RUSAGE_CHILDREN of this one child, through wait4).
ChildRun wait_child(pid_t pid, Clock::time_point t0) {
    ChildRun r;
    int status = 0;
    rusage usage{};
    // The pid test comes first because wait4 with -1 would wait for any child, not report a failed
    // start. A child ended by a signal or with a nonzero code is not ok either.
    r.ok = pid > 0 && ::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // t0 was taken before the child was created, so the wall time includes starting the process,
    // for ffmpeg, rm and the import alike.
    r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // Linux gives ru_maxrss in KiB: 204800 becomes 200 MiB.
    r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return r;
}

ChildRun spawn(std::vector<std::string> argv) {
    // These pointers reach into the strings of argv, which is this function's own copy and must
    // not change until the spawn is done. The list has to end with a null pointer.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = -1;
    // posix_spawnp returns an error number on failure, so the pid is set to -1 here for wait_child
    // to turn into a failed run.
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) pid = -1;
    return wait_child(pid, t0);
}

// The import in a child forked before this process holds anything large.
ChildRun import_in_child(const fs::path& profile, const fs::path& mp3) {
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    // The app state is built inside the child, so its memory counts towards the child's peak and
    // is gone with it. Leaving through _exit skips the exit handlers and stdio buffers inherited
    // from the benchmark process.
    if (pid == 0) {
        app_core::state::AppState app(profile);
        records::ImportAudioRequest req;
        req.audio_path = mp3.string();
        ::_exit(app_core::commands::import::import_audio_meeting(app, req) ? 0 : 1);
    }
    return wait_child(pid, t0);
}

void BM_ImportBesideFfmpeg(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const fs::path mp3 = meeting_mp3(minutes), profile = bench_dir() / "import-profile", out = bench_dir() / "ffmpeg.wav";
    std::vector<double> import_wall, ffmpeg_wall, ratio, import_cpu, ffmpeg_cpu, import_peak, ffmpeg_peak;
    for (auto _ : state) {
        const ChildRun ff = spawn({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", mp3.string(), "-ac", "1", "-ar", "16000", out.string()});
        fs::remove(out);
        const ChildRun im = import_in_child(profile, mp3);
        // Removed after every import, so the next one starts from an empty profile again.
        fs::remove_all(profile);
        // Leaves before anything is recorded, so a failed pair never enters the medians. If both
        // failed, ffmpeg is the one named.
        if (!ff.ok || !im.ok) {
            state.SkipWithError(ff.ok ? "the import failed" : "ffmpeg failed");
            break;
        }
        // The benchmark's own time column is the import alone; ffmpeg's figures appear only in the
        // counters.
        state.SetIterationTime(im.wall);
        import_wall.push_back(im.wall);
        ffmpeg_wall.push_back(ff.wall);
        // The ratio is taken within each pair and its median reported, not the ratio of the two
        // medians, so a slow spell of the machine that covers both runs largely cancels out. An
        // import of 6 s beside 4 s for ffmpeg gives 1.5.
        ratio.push_back(im.wall / ff.wall);
        import_cpu.push_back(im.cpu);
        ffmpeg_cpu.push_back(ff.cpu);
        import_peak.push_back(im.peak_mib);
        ffmpeg_peak.push_back(ff.peak_mib);
    }
    state.counters["import_wall_s"] = median(import_wall);
    state.counters["ffmpeg_wall_s"] = median(ffmpeg_wall);
    state.counters["x_ffmpeg_wall"] = median(ratio);
    state.counters["import_cpu_s"] = median(import_cpu);
    state.counters["ffmpeg_cpu_s"] = median(ffmpeg_cpu);
    state.counters["import_peak_rss_MiB"] = median(import_peak);
    state.counters["ffmpeg_peak_rss_MiB"] = median(ffmpeg_peak);
}
BENCHMARK(BM_ImportBesideFfmpeg)->Arg(10)->Iterations(5)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_ImportBesideFfmpeg)->Arg(120)->Iterations(3)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_ImportBesideFfmpeg)->Arg(240)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// A recorded 2-hour session: 24 chunks of 5 minutes, mic.wav and system.wav each (about 460 MB),
// with the files a finalized session keeps beside them.
const fs::path& two_hour_session() {
    static const fs::path dir = [] {
        const fs::path d = bench_dir() / "template";
        bench_support::write_meeting_chunks(d, 24);
        // Each of these is written as a WAV of 4000 zero samples whatever its name, about 8 kB, so
        // it adds a file to remove but next to nothing to the session's size.
        for (const char* f : {"manifest.json", "transcript.json", "transcript.dedup.json", "transcript.md", "summary.json"})
            (void)wav::write_wav_i16(d / f, std::vector<std::int16_t>(4000), 16000);
        return d;
    }();
    return dir;
}

void BM_DeleteBesideRmRf(benchmark::State& state) {
    const fs::path& tmpl = two_hour_session();
    const fs::path profile = bench_dir() / "delete-profile", copy = bench_dir() / "rm-copy";
    const app_core::state::AppState app(profile);
    std::vector<double> ours, rm, ratio;
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        // Both removals consume their copy, so each iteration needs two new ones from the
        // template, which itself stays untouched.
        fs::create_directories(profile / "sessions");
        fs::copy(tmpl, profile / "sessions" / "s1", fs::copy_options::recursive);
        fs::copy(tmpl, copy, fs::copy_options::recursive);
        ::sync();  // both copies on disk, so neither removal waits on the other's write-back
        state.ResumeTiming();
        // Alternate which one goes first.
        double ours_s = 0, rm_s = 0;
        for (int turn = 0; turn < 2; ++turn) {
            // With first true, turn 0 is the session delete and turn 1 is rm; with first false,
            // turn 0 is rm and turn 1 the delete. Either way each runs once. Over 9 iterations the
            // delete leads 5 times and rm 4.
            if ((turn == 0) == first) {
                const auto t0 = Clock::now();
                if (auto d = app_core::commands::library::delete_session(app, "s1"); !d) state.SkipWithError(d.error().message().c_str());
                ours_s = std::chrono::duration<double>(Clock::now() - t0).count();
            } else {
                // The time for rm includes starting its process, while the session delete is a
                // plain call in this one.
                const ChildRun r = spawn({"rm", "-rf", copy.string()});
                if (!r.ok) state.SkipWithError("rm -rf failed");
                rm_s = r.wall;
            }
        }
        first = !first;
        // Only the session delete counts as the iteration's time, since the benchmark is
        // registered with manual time; copying, syncing and rm stay out of it.
        state.SetIterationTime(ours_s);
        ours.push_back(ours_s);
        rm.push_back(rm_s);
        ratio.push_back(ours_s / rm_s);
    }
    state.counters["delete_ms"] = median(ours) * 1e3;
    state.counters["rm_rf_ms"] = median(rm) * 1e3;
    state.counters["x_rm_rf"] = median(ratio);
}
BENCHMARK(BM_DeleteBesideRmRf)->Iterations(9)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
