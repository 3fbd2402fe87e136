// Two capture streams (a microphone and the default output's loopback) writing chunk files and feeding
// drained taps, against a private server. Targets: at most 5 % of one core over 30 s, and memory that stays
// flat over 60 s. Reported as counters: cpu_pct (this process only; the server runs apart), and the resident
// size at 5 s, 35 s and 65 s. Run: build/bench/bench_capture_streams (about 70 s).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "audio_engine/capture_control.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "support/tone_server.hpp"
#include "support/wired_main.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// User and system time are summed over all threads of the process, so a difference between two
// calls also holds the work of the capture threads and the tap consumer.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// The second field of statm is the resident page count. With 4096-byte pages, 2560 pages come out
// as 10240 KiB. If the file cannot be read, the count stays 0 and so does the result.
double rss_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

void BM_TwoCaptureStreams(benchmark::State& state) {
    // Declared ahead of everything that uses the server, so it is destroyed last. `h` only refers
    // into it.
    auto started = bench_support::tone_server(80.0);
    if (!started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    auto& h = **started;
    platform_linux::PulseOptions options;
    options.server = h.server();
    testing_support::TempDir dir;

    for (auto _ : state) {
        audio_engine::CaptureStartParams params;
        params.backend = platform_linux::make_pulse_backend(options);
        params.mic_counters = std::make_shared<audio_engine::ChunkCounters>();
        params.system_counters = std::make_shared<audio_engine::ChunkCounters>();
        params.mic_source_id = audio_engine::source_id_hash("vmic");
        params.system_source_id = audio_engine::loopback_source().id;
        auto control = audio_engine::CaptureControl::start(std::move(params));
        if (!control) {
            state.SkipWithError(control.error().display().c_str());
            break;
        }
        // The sending ends move into the tap commands below, while the receiving ends stay here
        // for the consumer thread.
        auto [mic_tx, mic_rx] = audio_engine::channel<audio_engine::TapFrame>();
        auto [sys_tx, sys_rx] = audio_engine::channel<audio_engine::TapFrame>();
        (void)(*control)->send(audio_engine::capture_command::SetMicTap{std::move(mic_tx)});
        (void)(*control)->send(audio_engine::capture_command::SetSystemTap{std::move(sys_tx)});
        (void)(*control)->send(audio_engine::capture_command::RotateChunk{1, dir / "mic.wav", dir / "system.wav"});
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> tapped{0};
        // Each pass empties both taps and then sleeps 20 ms, so the polling itself adds little to
        // the CPU figure it is part of.
        std::thread consumer([&] {
            while (!done.load()) {
                while (mic_rx.try_recv()) ++tapped;
                while (sys_rx.try_recv()) ++tapped;
                std::this_thread::sleep_for(20ms);
            }
        });

        // Start-up work in the first five seconds stays out of both the CPU window and the first
        // memory reading.
        std::this_thread::sleep_for(5s);
        const double rss_start = rss_kib();
        const double cpu_start = cpu_seconds();
        std::this_thread::sleep_for(30s);
        // 1.5 s of CPU time over the 30 s window gives 5 %, the target's limit.
        const double cpu_pct = (cpu_seconds() - cpu_start) / 30.0 * 100.0;
        const double rss_middle = rss_kib();
        std::this_thread::sleep_for(30s);
        const double rss_end = rss_kib();

        // The flag must be set before the join, or the consumer would loop forever. The join comes
        // before the locals it captured by reference go away, and makes the later read of `tapped`
        // final.
        done = true;
        consumer.join();
        (void)(*control)->stop();
        state.counters["cpu_pct"] = cpu_pct;
        state.counters["rss_kib_at_5s"] = rss_start;
        state.counters["rss_kib_at_35s"] = rss_middle;
        state.counters["rss_kib_at_65s"] = rss_end;
        state.counters["tapped_frames"] = static_cast<double>(tapped.load());
    }
}
// One iteration already sleeps for 65 s, so the count is fixed rather than left to the library.
BENCHMARK(BM_TwoCaptureStreams)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

TAMSU_BENCHMARK_MAIN();
