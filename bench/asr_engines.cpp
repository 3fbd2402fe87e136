// The local speech engines on a 60 s chunk. Whisper: a random-weight model of base.en's dimensions
// (the encoder costs what the real one does; the text context is shortened so that a window decodes
// at most 100 tokens, about what a minute of speech gives), through the engine and through a bare
// library call with the same parameters, threads and samples, alternated and compared by medians.
// Parakeet: generated graphs with the real widths; their encoder is a single convolution, so the
// figure is the driver's and the search's own cost with the real prediction and joint widths, not
// the real encoder's.
#include <benchmark/benchmark.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/process_usage.hpp"
#include "support/speechlike.hpp"
#include "providers_local/parakeet/batch.hpp"
#include "providers_local/whisper_engine.hpp"
#include "testing/onnx/parakeet_models.hpp"
#include "testing/onnx/whisper_model.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/wav_io.hpp"

namespace {

constexpr double kChunkSeconds = 60.0;

using bench_support::cpu_seconds;
double peak_rss_mb() { return bench_support::peak_rss_bytes() / 1048576.0; }

std::vector<std::int16_t> speechlike() { return bench_support::speechlike(kChunkSeconds); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_WhisperBaseEn60s(benchmark::State& state) {
    testing_support::TempDir dir;
    auto dims = testing_support::whisper::base_en_dims();
    dims.n_text_ctx = 200;
    const auto model = dir / "ggml-base.en.bin";
    if (auto r = testing_support::whisper::write_whisper_model(model, dims); !r) return state.SkipWithError(r.error().c_str());
    const auto pcm = speechlike();
    const auto wav = dir / "chunk.wav";
    if (!transcript::wav_io::write_wav_i16(wav, pcm, 16000)) return state.SkipWithError("write chunk");
    std::vector<float> samples(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) samples[i] = static_cast<float>(pcm[i]) / 32768.0f;
    // Random weights fail every quality threshold, which a real model seldom does: without this each
    // window would be decoded again at five temperatures, on both sides alike.
    ::setenv("TAMSU_WHISPER_TEMP_INC", "0", 1);
    auto engine = providers_local::WhisperLocal::load(model, providers_local::batch_whisper_threads());
    if (!engine) return state.SkipWithError(engine.error().c_str());
    whisper_context_params cp = whisper_context_default_params();
    cp.flash_attn = false;
    whisper_context* bare = whisper_init_from_file_with_params_no_state(model.c_str(), cp);
    if (!bare) return state.SkipWithError("bare load");
    for (auto _ : state) {
        std::size_t segments = 0;
        auto run_engine = [&] {
            return timed([&] {
                auto r = engine->transcribe(wav, "en");
                if (r) segments = r->size();
            });
        };
        auto run_bare = [&] {
            return timed([&] {
                whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
                p.greedy.best_of = 1;
                p.n_threads = engine->threads();
                p.no_context = true;
                p.print_progress = p.print_realtime = p.print_special = p.print_timestamps = false;
                p.suppress_blank = p.suppress_nst = true;
                p.temperature = 0.0f;
                p.temperature_inc = 0.0f;
                p.entropy_thold = 3.2f;
                p.logprob_thold = -1.0f;
                p.no_speech_thold = 0.6f;
                p.language = "en";
                whisper_state* st = whisper_init_state(bare);
                whisper_full_with_state(bare, st, p, samples.data(), static_cast<int>(samples.size()));
                whisper_free_state(st);
            });
        };
        // One warm-up of each, then alternating pairs judged by their medians. ggml's workers wait for
        // each other at every step, so on a busy machine one descheduled worker stalls the whole
        // call: a single pair of runs can differ several-fold with nothing different between them.
        run_bare();
        run_engine();
        constexpr int kPairs = 3;
        std::vector<double> engine_wall, engine_cpu, bare_wall, bare_cpu;
        for (int i = 0; i < kPairs; ++i) {
            double cpu0 = cpu_seconds();
            engine_wall.push_back(run_engine());
            engine_cpu.push_back(cpu_seconds() - cpu0);
            cpu0 = cpu_seconds();
            bare_wall.push_back(run_bare());
            bare_cpu.push_back(cpu_seconds() - cpu0);
        }
        const double engine_s = median(engine_wall), bare_s = median(bare_wall);
        const double ratio = engine_s / bare_s, cpu_ratio = median(engine_cpu) / median(bare_cpu);
        // How far the same bare call wandered between its own runs: the noise a ratio must beat.
        const double bare_spread = *std::max_element(bare_wall.begin(), bare_wall.end()) /
                                   *std::min_element(bare_wall.begin(), bare_wall.end());
        state.counters["rtf"] = engine_s / kChunkSeconds;
        state.counters["engine_s"] = engine_s;
        state.counters["engine_cpu_s"] = median(engine_cpu);
        state.counters["bare_s"] = bare_s;
        state.counters["bare_cpu_s"] = median(bare_cpu);
        state.counters["engine_over_bare"] = ratio;
        state.counters["engine_cpu_over_bare"] = cpu_ratio;
        state.counters["bare_spread"] = bare_spread;
        state.counters["threads"] = engine->threads();
        state.counters["segments"] = static_cast<double>(segments);
        state.counters["peak_rss_MB"] = peak_rss_mb();
        std::fprintf(stderr,
                     "whisper base.en 60 s, medians of %d alternating pairs: rtf %.4f, engine %.2f s (cpu %.2f s), bare %.2f s "
                     "(cpu %.2f s), ratio %.3f (cpu %.3f), bare spread %.2f, %d threads\n",
                     kPairs, engine_s / kChunkSeconds, engine_s, median(engine_cpu), bare_s, median(bare_cpu), ratio, cpu_ratio,
                     bare_spread, engine->threads());
        if (bare_spread > 1.2) {
            // The same call differed by more than the margin being checked: the machine is too busy to judge.
            state.SkipWithError("machine too busy to compare (bare runs differ by more than 1.2x); figures above are not a verdict");
        } else {
            if (engine_s / kChunkSeconds > 0.05) state.SkipWithError("real-time factor above 0.05");
            if (ratio > 1.05) state.SkipWithError("engine above 1.05x the bare library call");
        }
    }
    whisper_free(bare);
}
BENCHMARK(BM_WhisperBaseEn60s)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_Parakeet60s(benchmark::State& state) {
    testing_support::TempDir dir;
    if (auto r = testing_support::onnx::parakeet::write_parakeet_model(dir / "m", {.encoder_dim = 1024}); !r)
        return state.SkipWithError(r.error().c_str());
    const auto pcm = speechlike();
    std::vector<float> samples(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) samples[i] = static_cast<float>(pcm[i]) / 32768.0f;
    providers_local::parakeet::batch::ParakeetLocal engine(dir / "m", "TDT 0.6B v2 (int8)", {4, 20, 5, 5, false});
    if (auto warm = engine.words(std::span<const float>(samples).first(16000)); !warm)
        return state.SkipWithError(warm.error().text.c_str());
    for (auto _ : state) {
        const double cpu0 = cpu_seconds();
        std::size_t segments = 0;
        const double s = timed([&] {
            auto r = engine.transcribe_samples(samples);
            if (r) segments = r->size();
        });
        state.counters["rtf"] = s / kChunkSeconds;
        state.counters["cpu_s"] = cpu_seconds() - cpu0;
        state.counters["segments"] = static_cast<double>(segments);
        state.counters["peak_rss_MB"] = peak_rss_mb();
        if (s / kChunkSeconds > 0.08) state.SkipWithError("real-time factor above 0.08");
    }
}
BENCHMARK(BM_Parakeet60s)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
