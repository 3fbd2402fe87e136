// The echo-cancel step on one 300 s chunk (4.8 million samples per track) on a single thread,
// with a talk-like far side heard by the mic through a short room response.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "recording/passes/chunk_passes.hpp"
#include "wav/wav_io.hpp"
#include "support/wired_main.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kChunkSamples = 300 * kRate;

// The tracks are built on the first call and the same path is returned afterwards. The process id
// in the name keeps runs going on at the same time apart.
const fs::path& session_dir() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / fmt::format("tamsu-bench-chunk-aec-{}", ::getpid());
        fs::create_directories(d / "chunks/0001");
        // An exit handler is a plain function pointer, so the lambda cannot capture the path and
        // builds it again. Reading `dir` instead would fail: it is fully constructed after this
        // registration and therefore destroyed before the handler runs.
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / fmt::format("tamsu-bench-chunk-aec-{}", ::getpid())); });
        std::mt19937 rng(3);
        std::normal_distribution<double> hiss(0.0, 80.0);
        std::vector<std::int16_t> far(kChunkSamples), mic(kChunkSamples);
        double phase = 0;
        for (std::size_t i = 0; i < kChunkSamples; ++i) {
            const double t = static_cast<double>(i) / kRate;
            // The pitch swings between 140 and 220 Hz. Adding up the phase sample by sample keeps
            // the wave continuous while the frequency changes.
            phase += 2 * M_PI * (180 + 40 * std::sin(2 * M_PI * 0.3 * t)) / kRate;
            // Clipping the negative half leaves 2.3 bursts a second with about 217 ms of silence
            // between them.
            const double env = std::max(0.0, std::sin(2 * M_PI * 2.3 * t));
            far[i] = static_cast<std::int16_t>(6000 * env * (std::sin(phase) + 0.5 * std::sin(3 * phase)) + hiss(rng));
        }
        for (std::size_t i = 640; i < kChunkSamples; ++i)
            mic[i] = static_cast<std::int16_t>(0.4 * far[i - 640] - 0.15 * far[i - 700] + hiss(rng));
        (void)wav::write_wav_i16(d / "chunks/0001/mic.wav", mic, kRate);
        (void)wav::write_wav_i16(d / "chunks/0001/system.wav", far, kRate);
        return d;
    }();
    return dir;
}

void BM_AecChunk300s(benchmark::State& state) {
    records::ChunkManifest chunk;
    chunk.index = 1;
    chunk.ended_at_unix_seconds = 300;
    chunk.mic_wav_relative = "chunks/0001/mic.wav";
    chunk.system_wav_relative = "chunks/0001/system.wav";
    const fs::path& dir = session_dir();
    for (auto _ : state) {
        // An outer failure is an error and an empty inner value is a skipped chunk. Both fail the
        // benchmark, since a skip would time no cancelling.
        auto out = recording::recorder::aec_chunk(dir, kRate, chunk, 0);
        if (!out || !*out) state.SkipWithError(out ? "chunk skipped" : out.error().message().c_str());
    }
}
BENCHMARK(BM_AecChunk300s)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
