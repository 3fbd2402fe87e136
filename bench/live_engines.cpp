// The live engines' passes. Whisper: one live decode of a 10 s window of speech-like audio with
// base.en (the real file from TAMSU_TEST_MODELS_DIR when there is one, else a random-weight model of
// base.en's dimensions whose text context is shortened, as a real window's few dozen tokens are),
// beside the bare library call; and two streams fed at real time on one engine, which must keep the
// first rung of the hop ladder. Parakeet: one pass over a 15 s window (the real folder when present,
// else generated graphs with the real widths, whose encoder is a single convolution).
#include <benchmark/benchmark.h>
#include <whisper.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "live_asr/runtime.hpp"
#include "providers_local/parakeet/asr.hpp"
#include "providers_local/parakeet/batch.hpp"
#include "providers_local/streaming/transcriber.hpp"
#include "support/process_usage.hpp"
#include "support/speechlike.hpp"
#include "support/targets.hpp"
#include "support/wired_main.hpp"
#include "testing/onnx/parakeet_models.hpp"
#include "testing/onnx/whisper_model.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace tr = providers_local::streaming::transcriber;
using Clock = std::chrono::steady_clock;

using bench_support::speechlike;

// Scales 16-bit samples to the range from -1 up to just below 1: -32768 becomes -1.0 and 16384
// becomes 0.5.
std::vector<float> floats(const std::vector<std::int16_t>& s) {
    std::vector<float> out(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<float>(s[i]) / 32768.0f;
    return out;
}

// Gives nothing when the variable is unset or the entry does not exist, and callers then generate
// a model. The name may be a file or a folder, as only existence is tested.
std::optional<std::filesystem::path> real_model(const char* name) {
    const char* dir = std::getenv("TAMSU_TEST_MODELS_DIR");
    if (!dir) return std::nullopt;
    auto p = std::filesystem::path(dir) / name;
    return std::filesystem::exists(p) ? std::optional(p) : std::nullopt;
}

// base.en: the real file, or a generated one in `dir`.
std::expected<std::filesystem::path, std::string> base_en(const testing_support::TempDir& dir) {
    // A real file returns here, before the environment is changed below, so real weights keep
    // whatever temperature fallback is already configured.
    if (auto real = real_model("ggml-base.en.bin")) return *real;
    auto dims = testing_support::whisper::base_en_dims();
    dims.n_text_ctx = 64;
    const auto file = dir / "ggml-base.en.bin";
    if (auto r = testing_support::whisper::write_whisper_model(file, dims); !r) return std::unexpected(r.error());
    // Random weights fail every quality threshold: without this each window would be decoded again at
    // five temperatures.
    ::setenv("TAMSU_WHISPER_TEMP_INC", "0", 1);
    return file;
}

// Wall time in seconds on the steady clock, so changes to the system time cannot distort a pass.
// CPU time is taken separately by the callers.
template <typename F>
double timed(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Model loading, window preparation and one warm-up decode happen before the loop, so the timed
// passes measure decoding alone.
void BM_LiveWhisperPass10s(benchmark::State& state) {
    testing_support::TempDir dir;
    auto model = base_en(dir);
    if (!model) return state.SkipWithError(model.error().c_str());
    // Half the hardware threads, kept between 1 and 6: 8 gives 4 and 32 gives 6.
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1.
    const std::uint32_t threads = std::clamp<std::uint32_t>(std::thread::hardware_concurrency() / 2, 1, 6);
    auto engine = tr::load_live_whisper(*model, std::nullopt, std::string("en"), threads);
    if (!engine) return state.SkipWithError(engine.error().c_str());
    auto window = floats(speechlike(10.0));
    tr::normalize_window(window);
    (void)(*engine)->decode(window);  // warm-up
    for (auto _ : state) {
        // Process CPU adds up all threads, so cpu_s can exceed pass_s: four threads busy for 0.3 s
        // come to 1.2 s.
        const double cpu0 = bench_support::cpu_seconds();
        const double pass = timed([&] { (void)(*engine)->decode(window); });
        // These counters are overwritten by each iteration, so the report shows the last pass,
        // while the 0.5 s limit below is checked on every pass.
        state.counters["pass_s"] = pass;
        state.counters["cpu_s"] = bench_support::cpu_seconds() - cpu0;
        state.counters["threads"] = threads;
        state.counters["real_model"] = real_model("ggml-base.en.bin") ? 1 : 0;
        state.counters["peak_rss_MB"] = bench_support::peak_rss_mb();
        std::fprintf(stderr, "live whisper base.en pass on 10 s: %.3f s (%u threads, %s model)\n", pass, threads,
                     real_model("ggml-base.en.bin") ? "real" : "generated");
        if (pass > 0.5) bench_support::miss_target(state, "a 10 s live pass above 0.5 s");
    }
}
BENCHMARK(BM_LiveWhisperPass10s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Two tracks at real time on one engine: their decodes share the lock and the hop controller.
void BM_LiveWhisperTwoStreams(benchmark::State& state) {
    testing_support::TempDir dir;
    auto model = base_en(dir);
    if (!model) return state.SkipWithError(model.error().c_str());
    const std::uint32_t threads = std::clamp<std::uint32_t>(std::thread::hardware_concurrency() / 2, 1, 6);
    for (auto _ : state) {
        // A new engine per iteration gives both tracks one hop controller with no history. It is
        // declared before the runtime, so it is destroyed after it; the coroutines hold a
        // reference to the engine.
        tr::StreamingTranscriber engine(*model, "whisper", std::string("en"), 30000, threads);
        live_asr::LiveRuntime runtime;
        const auto speech = speechlike(20.0);
        std::vector<std::future<void>> done;
        const double cpu0 = bench_support::cpu_seconds();
        for (int track = 0; track < 2; ++track) {
            auto [audio_tx, audio_rx] = live_asr::make_channel<live_asr::AudioChunk>(runtime.executor(), live_asr::kUnbounded);
            auto [events_tx, events_rx] = live_asr::make_channel<live_asr::LiveEvent>(runtime.executor(), live_asr::kEventCapacity);
            auto finished = std::make_shared<std::promise<void>>();
            done.push_back(finished->get_future());
            // Reads and discards events until the channel ends, so the event channel, which has a
            // set capacity, does not fill up. This lambda and the two below capture nothing:
            // captures would live in the lambda object, which is gone after this loop turn while
            // the coroutine is still running. Parameters are kept in the coroutine's own frame.
            auto drain = [](live_asr::EventReceiver rx) -> asio::awaitable<void> {
                for (;;) {
                    auto next = rx.receive();
                    std::optional<live_asr::LiveEvent> e = co_await std::move(next);
                    if (!e) break;
                }
            };
            // Runs the engine on one track and fulfils the promise once the run has returned,
            // which is what the benchmark thread waits for. The engine is passed by reference and
            // must outlive the coroutine.
            auto drive = [](const tr::StreamingTranscriber& e, live_asr::AudioReceiver rx, live_asr::EventSender tx,
                            std::shared_ptr<std::promise<void>> finished) -> asio::awaitable<void> {
                auto running = e.run(16000, std::move(rx), std::move(tx));
                co_await std::move(running);
                finished->set_value();
            };
            // Plays the samples at recording speed, 320 at a time. The length must be a multiple
            // of 320, because the end of each chunk is not clamped. No explicit end is sent: the
            // sender is destroyed with the coroutine's frame after the last wait.
            auto feed = [](live_asr::AudioSender tx, std::vector<std::int16_t> s) -> asio::awaitable<void> {
                asio::steady_timer timer(co_await asio::this_coro::executor);
                auto at = Clock::now();
                for (std::size_t i = 0; i < s.size(); i += 320) {
                    tx.try_send(live_asr::AudioChunk(s.begin() + static_cast<std::ptrdiff_t>(i), s.begin() + static_cast<std::ptrdiff_t>(i + 320)));
                    // The deadline advances from the previous deadline, not from the current time,
                    // so late wake-ups do not add up: chunk 50 is still due 1 s after the start.
                    at += std::chrono::milliseconds(20);
                    timer.expires_at(at);
                    auto waiting = timer.async_wait(asio::use_awaitable);
                    co_await std::move(waiting);
                }
            };
            asio::co_spawn(runtime.executor(), drain(std::move(events_rx)), asio::detached);
            asio::co_spawn(runtime.executor(), drive(engine, std::move(audio_rx), std::move(events_tx), finished), asio::detached);
            // speech is copied into each feeder, so both tracks carry the same audio and have
            // speech to decode at the same moments.
            asio::co_spawn(runtime.executor(), feed(std::move(audio_tx), speech), asio::detached);
        }
        // Blocks until both runs have finished, so the hop read next is the one left after all the
        // audio.
        for (auto& f : done) f.wait();
        const auto hop = engine.hop_controller()->current_hop();
        state.counters["final_hop_ms"] = static_cast<double>(hop);
        state.counters["cpu_s"] = bench_support::cpu_seconds() - cpu0;
        std::fprintf(stderr, "two streams of 20 s on one base.en engine: hop %lld ms at the end\n", static_cast<long long>(hop));
        // 1000 ms is the first rung. Any other final value turns the result into an error instead
        // of a slower figure.
        if (hop != 1000) state.SkipWithError("two streams left the first rung");
    }
}
// One iteration is enough, since the paced audio alone takes 20 s.
BENCHMARK(BM_LiveWhisperTwoStreams)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Same scheme as the Whisper pass: load, one untimed run, then timed passes over the same window.
void BM_LiveParakeetPass15s(benchmark::State& state) {
    testing_support::TempDir dir;
    std::filesystem::path folder;
    if (auto real = real_model("parakeet-tdt-0.6b-v2-int8")) {
        folder = *real;
    } else {
        folder = dir / "m";
        if (auto r = testing_support::onnx::parakeet::write_parakeet_model(folder, {.encoder_dim = 1024}); !r)
            return state.SkipWithError(r.error().c_str());
    }
    const auto tune = providers_local::parakeet::batch::clamp_tune({4, 15, 5, 8, false});
    auto model = providers_local::parakeet::model::ParakeetModel::load(folder, tune);
    if (!model) return state.SkipWithError(model.error().message().c_str());
    // The window is passed as converted, without the normalize_window step that the Whisper
    // benchmark applies.
    const auto window = floats(speechlike(15.0));
    (void)providers_local::parakeet::asr::transcribe_words(*model, window);
    for (auto _ : state) {
        const double cpu0 = bench_support::cpu_seconds();
        const double pass = timed([&] { (void)providers_local::parakeet::asr::transcribe_words(*model, window); });
        state.counters["pass_s"] = pass;
        state.counters["cpu_s"] = bench_support::cpu_seconds() - cpu0;
        state.counters["real_model"] = real_model("parakeet-tdt-0.6b-v2-int8") ? 1 : 0;
        std::fprintf(stderr, "live parakeet pass on 15 s: %.3f s\n", pass);
        // Checked on each pass, whereas pass_s reports only the last one.
        if (pass > 0.8) bench_support::miss_target(state, "a 15 s live pass above 0.8 s");
    }
}
BENCHMARK(BM_LiveParakeetPass15s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
