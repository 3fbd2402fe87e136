// The local speech engines on a 60 s chunk. Whisper: a random-weight model of base.en's dimensions
// (the encoder costs what the real one does; the text context is shortened so that a window decodes
// at most 100 tokens, about what a minute of speech gives), through the engine and through a bare
// library call with the same parameters, threads and samples, alternated and compared by medians.
// Parakeet: generated graphs with the real widths; their encoder is a single convolution, so the
// figure is the driver's and the search's own cost with the real prediction and joint widths, not
// the real encoder's; beside the same graphs run bare through ONNX Runtime, alternated likewise.
#include <benchmark/benchmark.h>
#include <onnxruntime/onnxruntime_cxx_api.h>
#include <stdlib.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/process_usage.hpp"
#include "support/speechlike.hpp"
#include "support/wired_main.hpp"
#include "providers_local/parakeet/batch.hpp"
#include "providers_local/whisper_engine.hpp"
#include "testing/onnx/parakeet_models.hpp"
#include "testing/onnx/whisper_model.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

constexpr double kChunkSeconds = 60.0;

using bench_support::cpu_seconds;
// 1048576 bytes are one MiB, which is the unit of the peak_rss_MB counter.
double peak_rss_mb() { return bench_support::peak_rss_bytes() / 1048576.0; }

std::vector<std::int16_t> speechlike() { return bench_support::speechlike(kChunkSeconds); }

// Takes its own copy, so the caller's order survives the sort. The list must not be empty. An even
// count gives the upper of the two middle values; {2.1, 5.0, 1.9} sorts to {1.9, 2.1, 5.0} and
// index 1 gives 2.1, untouched by the one slow run.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The one-minute load; getloadavg returns how many values it filled in, so anything but 1 is a
// failure and reads as 0.
double load_average() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

// A machine so busy that the same bare call wandered by more than the margin being judged gives
// figures but no verdict: they stay in the table with the load, and the label says so. Otherwise
// a missed target fails the run, after the figures have been printed.
void verdict(benchmark::State& state, double bare_spread, std::initializer_list<std::pair<bool, const char*>> misses) {
    if (bare_spread > 1.2) {
        state.SetLabel("too busy to judge: bare runs differ by more than 1.2x; figures are not a verdict");
        return;
    }
    // Only the first missed target is reported, so the order of the list decides which text a run
    // that misses several shows.
    for (const auto& [missed, text] : misses)
        if (missed) return state.SkipWithError(text);
}

// Wall time in seconds on the steady clock, which a change of the system time cannot move.
template <typename F>
double timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Medians of alternating engine and bare runs (each answering its wall time), after one warm-up
// of each, with how far the bare runs wandered among themselves: the noise a ratio must beat.
struct Pairs {
    // Each median is taken on its own, so a side's wall and CPU figures may come from different
    // runs. bare_spread is slowest over fastest, hence 1 when the bare runs agree perfectly.
    double engine_s = 0, engine_cpu = 0, bare_s = 0, bare_cpu = 0, bare_spread = 0;
};
// Interleaving the two sides lets a slow drift in machine load fall on both rather than on
// whichever ran last. pairs must be at least 1, since the medians and the spread read from the
// lists. Bare runs of 2.0, 2.2 and 2.6 s give a median of 2.2 and a spread of 1.3, which is above
// the 1.2 that verdict accepts.
template <typename E, typename B>
Pairs alternate(int pairs, E&& run_engine, B&& run_bare) {
    run_bare();
    run_engine();
    std::vector<double> engine_wall, engine_cpu, bare_wall, bare_cpu;
    for (int i = 0; i < pairs; ++i) {
        double cpu0 = cpu_seconds();
        engine_wall.push_back(run_engine());
        engine_cpu.push_back(cpu_seconds() - cpu0);
        cpu0 = cpu_seconds();
        bare_wall.push_back(run_bare());
        bare_cpu.push_back(cpu_seconds() - cpu0);
    }
    const auto [lo, hi] = std::minmax_element(bare_wall.begin(), bare_wall.end());
    return {median(engine_wall), median(engine_cpu), median(bare_wall), median(bare_cpu), *hi / *lo};
}

// Loads one model file twice, into the engine and into a bare context, and does all its
// repetitions inside a single benchmark iteration. The time the framework prints therefore covers
// both warm-ups and all the pairs; the figures to read are the counters and the stderr line.
void BM_WhisperBaseEn60s(benchmark::State& state) {
    testing_support::TempDir dir;
    auto dims = testing_support::whisper::base_en_dims();
    dims.n_text_ctx = 200;
    const auto model = dir / "ggml-base.en.bin";
    if (auto r = testing_support::whisper::write_whisper_model(model, dims); !r) return state.SkipWithError(r.error().c_str());
    const auto pcm = speechlike();
    const auto wav = dir / "chunk.wav";
    if (!wav::write_wav_i16(wav, pcm, 16000)) return state.SkipWithError("write chunk");
    std::vector<float> samples(pcm.size());
    // The bare call takes floats: dividing by 32768 maps -32768 to -1.0 and 32767 to just below
    // 1.0. The engine is given the WAV file instead, so its time also includes getting the samples
    // from it.
    for (std::size_t i = 0; i < pcm.size(); ++i) samples[i] = static_cast<float>(pcm[i]) / 32768.0f;
    // Random weights fail every quality threshold, which a real model seldom does: without this each
    // window would be decoded again at five temperatures, on both sides alike.
    ::setenv("TAMSU_WHISPER_TEMP_INC", "0", 1);
    auto engine = providers_local::WhisperLocal::load(model, providers_local::batch_whisper_threads());
    if (!engine) return state.SkipWithError(engine.error().c_str());
    whisper_context_params cp = whisper_context_default_params();
    cp.flash_attn = false;
    // This context comes without a decoding state. Each bare run creates and frees one of its own,
    // so nothing decoded in one run reaches the next, and that allocation counts in the bare time.
    whisper_context* bare = whisper_init_from_file_with_params_no_state(model.c_str(), cp);
    if (!bare) return state.SkipWithError("bare load");
    for (auto _ : state) {
        // Filled by the engine runs through the capture below; the table shows the count from the
        // last one that succeeded.
        std::size_t segments = 0;
        auto run_engine = [&] {
            return timed([&] {
                auto r = engine->transcribe(wav, "en");
                if (r) segments = r->size();
            });
        };
        auto run_bare = [&] {
            return timed([&] {
                // These settings have to follow the engine's: a difference here makes the ratio
                // compare two kinds of work instead of the engine's overhead.
                whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
                p.greedy.best_of = 1;
                // Asks the engine for its count rather than the value passed to load, so both
                // sides run with what the engine reports.
                p.n_threads = engine->threads();
                p.no_context = true;
                p.print_progress = p.print_realtime = p.print_special = p.print_timestamps = false;
                p.suppress_blank = p.suppress_nst = true;
                p.temperature = 0.0f;
                // The bare side's counterpart of TAMSU_WHISPER_TEMP_INC above: with no increment,
                // a window that fails the thresholds is not decoded again at a higher temperature.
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
        constexpr int kPairs = 3;
        // An odd number of pairs makes each median an actual middle run.
        const Pairs m = alternate(kPairs, run_engine, run_bare);
        const double engine_s = m.engine_s, bare_s = m.bare_s, bare_spread = m.bare_spread;
        const double ratio = engine_s / bare_s, cpu_ratio = m.engine_cpu / m.bare_cpu;
        state.counters["rtf"] = engine_s / kChunkSeconds;
        state.counters["engine_s"] = engine_s;
        state.counters["engine_cpu_s"] = m.engine_cpu;
        state.counters["bare_s"] = bare_s;
        state.counters["bare_cpu_s"] = m.bare_cpu;
        state.counters["engine_over_bare"] = ratio;
        state.counters["engine_cpu_over_bare"] = cpu_ratio;
        state.counters["bare_spread"] = bare_spread;
        state.counters["threads"] = engine->threads();
        state.counters["segments"] = static_cast<double>(segments);
        state.counters["peak_rss_MB"] = peak_rss_mb();
        state.counters["bare_rtf"] = bare_s / kChunkSeconds;
        state.counters["load"] = load_average();
        // Printed before the verdict because the console report shows an error in place of the
        // counters, so a missed target would otherwise hide its own figures.
        std::fprintf(stderr,
                     "whisper base.en 60 s, medians of %d alternating pairs: rtf %.4f (bare whisper_full %.4f), engine %.2f s "
                     "(cpu %.2f s), bare %.2f s (cpu %.2f s), ratio %.3f (cpu %.3f), bare spread %.2f, %d threads, load %.1f\n",
                     kPairs, engine_s / kChunkSeconds, bare_s / kChunkSeconds, engine_s, m.engine_cpu, bare_s,
                     m.bare_cpu, ratio, cpu_ratio, bare_spread, engine->threads(), load_average());
        // For 60 s of audio the first limit is 3 s of engine time. An engine median of 2.4 s
        // against 2.35 s bare gives 0.04 and 1.021 and passes; 2.4 s against 2.2 s gives 1.091 and
        // fails on the ratio alone.
        verdict(state, bare_spread, {{engine_s / kChunkSeconds > 0.05, "real-time factor above 0.05"},
                                     {ratio > 1.05, "engine above 1.05x the bare library call"}});
    }
    // Reached after a missed target too, since verdict only marks the state and returns here; the
    // early returns above all come before this context exists.
    whisper_free(bare);
}
// One iteration is enough because the body repeats the work itself. Real time is used because the
// decoding runs on several threads, which the main thread's CPU time would not show.
BENCHMARK(BM_WhisperBaseEn60s)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

namespace pm = providers_local::parakeet::model;

// The same six graphs run straight through the ONNX Runtime C++ API with the engine's session
// options: preprocessor, encoder, encoder projection, then the greedy duration-aware search over
// decoder, prediction projection and joint network, argmax for argmax as the engine does it.
class BareParakeet {
public:
    // The index ties three things together: the options, the file name and the position in
    // sessions_ that run() addresses through its enum. Thread counts of zero or less are not set,
    // which leaves ONNX Runtime's default.
    BareParakeet(const std::filesystem::path& dir, const pm::ParakeetTune& tune) : env_(ORT_LOGGING_LEVEL_ERROR, "bare") {
        for (std::size_t i = 0; i < 6; ++i) {
            const auto o = pm::session_options(i, tune);
            Ort::SessionOptions so;
            if (o.intra_op_threads > 0) so.SetIntraOpNumThreads(o.intra_op_threads);
            if (o.inter_op_threads > 0) so.SetInterOpNumThreads(o.inter_op_threads);
            so.SetExecutionMode(o.parallel ? ORT_PARALLEL : ORT_SEQUENTIAL);
            so.SetGraphOptimizationLevel(ORT_ENABLE_LAYOUT);
            if (!o.cpu_mem_arena) so.DisableCpuMemArena();
            for (const auto& [k, v] : o.config_entries) so.AddConfigEntry(k.c_str(), v.c_str());
            sessions_.emplace_back(env_, (dir / std::string(pm::PARAKEET_FILE_NAMES[i])).c_str(), so);
        }
    }

    // Tokens found over the samples.
    std::size_t run(std::span<const float> samples) {
        // Must list the graphs in the order of PARAKEET_FILE_NAMES, as the constructor filled
        // sessions_; the preprocessor is last here although it runs first.
        enum { Encoder, Decoder, JointPred, JointEnc, JointNet, Preprocessor };
        const auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        std::int64_t n = static_cast<std::int64_t>(samples.size());
        const std::int64_t wave_shape[] = {1, n}, one[] = {1};
        // CreateTensor wraps the caller's memory without copying it, so the samples and n must
        // stay alive and unchanged through the Run. The const_cast is there because the API takes
        // a mutable pointer even for inputs.
        Ort::Value pre_in[] = {
            Ort::Value::CreateTensor<float>(mem, const_cast<float*>(samples.data()), samples.size(), wave_shape, 2),
            Ort::Value::CreateTensor<std::int64_t>(mem, &n, 1, one, 1)};
        const char* pre_names[] = {"waveforms", "waveforms_lens"};
        const char* features_name[] = {"features"};
        auto features = sessions_[Preprocessor].Run(Ort::RunOptions{nullptr}, pre_names, pre_in, 2, features_name, 1);
        auto fshape = features[0].GetTensorTypeAndShapeInfo().GetShape();
        std::int64_t frames = fshape[2];
        // The features move into the encoder's input array, which then owns their buffer; frames,
        // the third dimension read above, is only referred to.
        Ort::Value enc_in[] = {std::move(features[0]), Ort::Value::CreateTensor<std::int64_t>(mem, &frames, 1, one, 1)};
        const char* enc_names[] = {"audio_signal", "length"};
        const char* outputs_name[] = {"outputs"};
        auto encoded = sessions_[Encoder].Run(Ort::RunOptions{nullptr}, enc_names, enc_in, 2, outputs_name, 1);
        const auto eshape = encoded[0].GetTensorTypeAndShapeInfo().GetShape();  // [1, D, T]
        const auto d = static_cast<std::size_t>(eshape[1]), t = static_cast<std::size_t>(eshape[2]);
        const float* e = encoded[0].GetTensorData<float>();
        // Transposes [1, D, T] to the [1, T, D] the projection takes, so each frame's values lie
        // side by side. With D = 1024 and T = 750, feature 2 of frame 3 moves from 2 * 750 + 3 =
        // 1503 to 3 * 1024 + 2 = 3074.
        std::vector<float> swapped(d * t);
        for (std::size_t i = 0; i < d; ++i)
            for (std::size_t k = 0; k < t; ++k) swapped[k * d + i] = e[i * t + k];
        const std::int64_t sshape[] = {1, static_cast<std::int64_t>(t), static_cast<std::int64_t>(d)};
        Ort::Value je_in = Ort::Value::CreateTensor<float>(mem, swapped.data(), swapped.size(), sshape, 3);
        const char* input_name[] = {"input"};
        const char* output_name[] = {"output"};
        auto projected = sessions_[JointEnc].Run(Ort::RunOptions{nullptr}, input_name, &je_in, 1, output_name, 1);
        const float* proj = projected[0].GetTensorData<float>();

        // Blank is the last vocabulary entry. It also stands in as the previous label for the
        // first decoder step, when no token has been found.
        const std::size_t width = pm::WIDTH, blank = pm::VOCAB_SIZE - 1;
        std::vector<float> state1(2 * width, 0.0f), state2(2 * width, 0.0f), sum(width);
        std::int32_t label32 = 0, len32 = 1;
        const std::int64_t tshape[] = {1, 1}, stshape[] = {2, 1, pm::WIDTH}, pshape[] = {1, 1, pm::WIDTH},
                           jshape[] = {1, 1, 1, pm::WIDTH};
        // These are the names inside the graphs, "162", "5" and "6" included; ONNX Runtime finds
        // inputs and outputs by them, so they must match the model files exactly.
        const char* dec_names[] = {"targets", "target_length", "states.1", "onnx::Slice_3"};
        const char* dec_outs[] = {"outputs", "states", "162"};
        const char* pred_in[] = {"onnx::MatMul_0"};
        const char* pred_out[] = {"5"};
        const char* net_in[] = {"input.1"};
        const char* net_out[] = {"6"};
        // The strict comparison gives a tie to the lowest index. Another tie rule could pick other
        // tokens than the engine and change the number of steps being timed.
        auto argmax = [](const float* v, std::size_t n) {
            std::size_t best = 0;
            for (std::size_t i = 1; i < n; ++i)
                if (v[i] > v[best]) best = i;
            return best;
        };
        // time_index may run past the end; safe is the same position held within the frames, and
        // only safe is used to read them.
        std::size_t time_index = 0, safe = 0, last = blank, tokens = 0;
        // With no frames the loop must not start: t - 1 is unsigned and would wrap round to a huge
        // number.
        bool active = t > 0;
        // Each pass runs the decoder once for the last label, then tries frames until one gives a
        // token or the frames run out. A pass that ends on blank also ends the search, so after
        // the first pass the decoder is only ever fed real tokens.
        while (active) {
            label32 = static_cast<std::int32_t>(last);
            // The state tensors point straight into state1 and state2, which is why the new states
            // are copied in only at the end of the pass.
            Ort::Value dec_in[] = {Ort::Value::CreateTensor<std::int32_t>(mem, &label32, 1, tshape, 2),
                                   Ort::Value::CreateTensor<std::int32_t>(mem, &len32, 1, one, 1),
                                   Ort::Value::CreateTensor<float>(mem, state1.data(), state1.size(), stshape, 3),
                                   Ort::Value::CreateTensor<float>(mem, state2.data(), state2.size(), stshape, 3)};
            auto dec = sessions_[Decoder].Run(Ort::RunOptions{nullptr}, dec_names, dec_in, 4, dec_outs, 3);
            // Wraps the decoder's output in place, so dec has to outlive the projection; its other
            // two outputs are read further down as well.
            Ort::Value p_in = Ort::Value::CreateTensor<float>(mem, dec[0].GetTensorMutableData<float>(), width, pshape, 3);
            auto pred = sessions_[JointPred].Run(Ort::RunOptions{nullptr}, pred_in, &p_in, 1, pred_out, 1);
            const float* pv = pred[0].GetTensorData<float>();
            std::size_t label = blank, skip = 1;
            // Scores one frame: adds its projected encoder values to the prediction and runs the
            // joint network. The first VOCAB_SIZE outputs rank the labels and the rest rank
            // durations, where the index is itself the number of frames to skip; five extra
            // outputs would mean skips of 0 to 4. It returns the duration and sets label as a side
            // effect.
            auto joint = [&](std::size_t at) {
                for (std::size_t i = 0; i < width; ++i) sum[i] = proj[at * width + i] + pv[i];
                Ort::Value j_in = Ort::Value::CreateTensor<float>(mem, sum.data(), width, jshape, 4);
                auto logits = sessions_[JointNet].Run(Ort::RunOptions{nullptr}, net_in, &j_in, 1, net_out, 1);
                const float* l = logits[0].GetTensorData<float>();
                const auto w = static_cast<std::size_t>(logits[0].GetTensorTypeAndShapeInfo().GetShape().back());
                label = argmax(l, pm::VOCAB_SIZE);
                return argmax(l + pm::VOCAB_SIZE, w - pm::VOCAB_SIZE);
            };
            std::size_t dur = joint(safe);
            // A duration of 0 counts as 1 here, so each decoder step moves at least one frame and
            // the search is sure to end.
            skip = dur == 0 ? 1 : dur;
            time_index += skip;
            safe = std::min(time_index, t - 1);
            // The search stops on reaching the last frame's index. With t = 10, a skip of 2 from
            // frame 7 gives 9 and ends it, while a skip of 1 gives 8 and goes on.
            active = time_index < t - 1;
            // Blank leaves the prediction as it is, so further frames are scored against the same
            // pv without another decoder run.
            while (label == blank && active) {
                dur = joint(safe);
                // Unlike the first frame of a pass, a token of duration 0 stays where it is, and
                // its being a token ends this loop. A blank of duration 0 still moves by 1, or the
                // same frame would be scored for ever.
                skip = dur != 0 ? dur : (label == blank ? 1 : 0);
                time_index += skip;
                safe = std::min(time_index, t - 1);
                active = time_index < t - 1;
            }
            // The decoder's new states become the input of the next pass, together with the label
            // just found.
            std::copy_n(dec[1].GetTensorData<float>(), state1.size(), state1.begin());
            std::copy_n(dec[2].GetTensorData<float>(), state2.size(), state2.begin());
            if (label != blank) ++tokens;
            last = label;
        }
        return tokens;
    }

private:
    // Declared before the sessions created from it, so it is destroyed after them.
    Ort::Env env_;
    std::vector<Ort::Session> sessions_;
};

// Both sides read the same generated model folder and the same float samples, so no audio file is
// involved in either time. The checks before the loop end the benchmark with the error's text
// before anything is measured.
void BM_Parakeet60s(benchmark::State& state) {
    testing_support::TempDir dir;
    if (auto r = testing_support::onnx::parakeet::write_parakeet_model(dir / "m", {.encoder_dim = 1024}); !r)
        return state.SkipWithError(r.error().c_str());
    const auto pcm = speechlike();
    std::vector<float> samples(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) samples[i] = static_cast<float>(pcm[i]) / 32768.0f;
    // encoder_dim above and this tune shape both sides: the engine takes the tune as it is, the
    // bare sessions take it through clamp_tune.
    const pm::ParakeetTune tune{4, 20, 5, 5, false};
    providers_local::parakeet::batch::ParakeetLocal engine(dir / "m", "TDT 0.6B v2 (int8)", tune);
    // Tries the engine on the first 16000 samples, one second at 16 kHz, so a model it cannot run
    // shows up here and not in the timings.
    if (auto warm = engine.words(std::span<const float>(samples).first(16000)); !warm)
        return state.SkipWithError(warm.error().text.c_str());
    BareParakeet bare(dir / "m", providers_local::parakeet::batch::clamp_tune(tune));
    for (auto _ : state) {
        std::size_t segments = 0, tokens = 0;
        auto run_engine = [&] {
            return timed([&] {
                auto r = engine.transcribe_samples(samples);
                if (r) segments = r->size();
            });
        };
        auto run_bare = [&] { return timed([&] { tokens = bare.run(samples); }); };
        constexpr int kPairs = 5;
        // Twelve runs in all: one warm-up of each side, then five pairs, of which the third
        // fastest on each side is the figure.
        const Pairs m = alternate(kPairs, run_engine, run_bare);
        const double engine_s = m.engine_s, bare_s = m.bare_s, bare_spread = m.bare_spread;
        state.counters["rtf"] = engine_s / kChunkSeconds;
        state.counters["bare_rtf"] = bare_s / kChunkSeconds;
        state.counters["engine_cpu_s"] = m.engine_cpu;
        state.counters["bare_cpu_s"] = m.bare_cpu;
        state.counters["engine_over_bare"] = engine_s / bare_s;
        state.counters["engine_cpu_over_bare"] = m.engine_cpu / m.bare_cpu;
        state.counters["bare_spread"] = bare_spread;
        // Segments from the engine and tokens from the bare search are different units; they show
        // that each side found something and are not meant to be equal.
        state.counters["segments"] = static_cast<double>(segments);
        state.counters["bare_tokens"] = static_cast<double>(tokens);
        state.counters["peak_rss_MB"] = peak_rss_mb();
        state.counters["load"] = load_average();
        std::fprintf(stderr,
                     "parakeet 60 s, medians of %d alternating pairs: rtf %.4f (bare ONNX Runtime %.4f), ratio %.3f (cpu %.3f), "
                     "bare spread %.2f, load %.1f\n",
                     kPairs, engine_s / kChunkSeconds, bare_s / kChunkSeconds, engine_s / bare_s,
                     m.engine_cpu / m.bare_cpu, bare_spread, load_average());
        // The first limit allows 4.8 s for the 60 s chunk. The second is the engine's own
        // overhead: at most 5 % over the bare graphs and search.
        verdict(state, bare_spread, {{engine_s / kChunkSeconds > 0.08, "real-time factor above 0.08"},
                                     {engine_s / bare_s > 1.05, "engine above 1.05x the bare ONNX Runtime run"}});
    }
}
BENCHMARK(BM_Parakeet60s)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
