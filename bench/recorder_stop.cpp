// A recording's stop, against a private server: each run records about 8 s through the recorder (rotating
// every 3 s), then stops. Target: a stop takes at most 2 s. Reported as counters: stop_s_max and
// stop_s_mean, and chunk_err_s_max, the largest difference between a chunk WAV's length and the wall-clock
// time between the calls that opened and closed it (target 0.2 s). The server sometimes starts a new record
// stream about 2 s late; a chunk that ends before the stream's first frame stays empty, which is why the
// chunks here run 2 s or more. Run: build/bench/bench_recorder_stop (about 60 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio_engine/wav_info.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "recording/recorder/recorder.hpp"
#include "support/tone_server.hpp"
#include "support/wired_main.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_RecorderStop(benchmark::State& state) {
    auto started = bench_support::tone_server(120.0);
    if (!started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    auto& h = **started;
    platform_linux::PulseOptions options;
    options.server = h.server();
    auto backend = std::shared_ptr<audio_engine::CaptureBackend>(platform_linux::make_pulse_backend(options));
    testing_support::TempDir profile;

    double stop_max = 0, stop_sum = 0, chunk_err_max = 0;
    int run = 0;
    for (auto _ : state) {
        recording::recorder::RecorderConfig c;
        c.session_id = "s-" + std::to_string(++run);
        c.session_dir = profile / c.session_id;
        c.mic_key = "vmic";
        c.mic_source_id = audio_engine::source_id_hash("vmic");
        c.system_source_id = audio_engine::loopback_source().id;
        c.backend = backend;
        auto r = recording::recorder::Recorder::start(std::move(c));
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            break;
        }
        std::vector<SteadyClock::time_point> bounds{SteadyClock::now()};
        while (SteadyClock::now() - bounds.front() < 8s) {
            const auto asked = SteadyClock::now();
            if (auto rotated = (*r)->rotate_chunk(3); rotated && *rotated) bounds.push_back(asked);
            std::this_thread::sleep_for(20ms);
        }
        const auto dir = (*r)->folder().dir;
        const auto stop_asked = SteadyClock::now();
        bounds.push_back(stop_asked);
        auto stopped = recording::recorder::Recorder::stop(std::move(*r));
        const double stop_s = seconds(SteadyClock::now() - stop_asked);
        state.SetIterationTime(stop_s);
        if (!stopped) {
            state.SkipWithError(stopped.error().message().c_str());
            break;
        }
        stop_max = std::max(stop_max, stop_s);
        stop_sum += stop_s;
        for (std::size_t i = 1; i < bounds.size(); ++i)
            for (const char* track : {"mic", "system"}) {
                auto info = audio_engine::read_wav_info(dir / fmt::format("chunks/{:04}/{}.wav", i, track));
                const double len = info ? info->duration_seconds() : 0.0;
                chunk_err_max = std::max(chunk_err_max, std::abs(len - seconds(bounds[i] - bounds[i - 1])));
            }
    }
    state.counters["stop_s_max"] = stop_max;
    state.counters["stop_s_mean"] = run ? stop_sum / run : 0.0;
    state.counters["chunk_err_s_max"] = chunk_err_max;
}
BENCHMARK(BM_RecorderStop)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

TAMSU_BENCHMARK_MAIN();
