// Listing the sources against a private server with a few devices (target: under 50 ms per listing).
#include <benchmark/benchmark.h>


#include "platform_linux/pulse_backend.hpp"
#include "testing/pulse_harness.hpp"
#include "support/wired_main.hpp"

namespace {

// Sets up a private server with three null sinks and one virtual microphone, then times only the
// listing calls, since the harness and backend are built before the loop.
void BM_ListSources(benchmark::State& state) {
    auto harness = testing_support::PulseHarness::start();
    if (!harness) {
        state.SkipWithError(harness.error().c_str());
        return;
    }
    auto& h = **harness;
    // In PulseAudio each null sink brings its own monitor source, so these add entries to a source
    // listing.
    for (int i = 0; i < 3; ++i) (void)h.load_null_sink("speaker" + std::to_string(i), "Speaker " + std::to_string(i));
    auto wav = h.make_tone_wav("mic.wav", 440.0, 5.0);
    // The short-circuit keeps `*wav` from being read when making the tone failed.
    if (!wav || !h.load_virtual_mic("vmic", "Virtual Mic", *wav)) {
        state.SkipWithError("virtual mic");
        return;
    }
    platform_linux::PulseOptions options;
    options.server = h.server();
    auto backend = platform_linux::make_pulse_backend(options);
    for (auto _ : state) {
        auto list = backend->list_sources();
        if (!list) {
            state.SkipWithError(list.error().display().c_str());
            // SkipWithError does not leave the loop by itself, and `list` holds no value to read
            // below.
            break;
        }
        benchmark::DoNotOptimize(list->size());
    }
}
BENCHMARK(BM_ListSources)->Unit(benchmark::kMillisecond);

}  // namespace

TAMSU_BENCHMARK_MAIN();
