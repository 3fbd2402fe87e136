// The live engines: live-transcribe runs one engine over a WAV file fed as live audio; vad asks the
// Silero gate about a file; live-engine prints the live-engine builder's choice for a profile.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <iostream>

#include "app_core/commands/recording/live_engine.hpp"
#include "app_core/models.hpp"
#include "app_core/paths.hpp"
#include "app_core/state.hpp"
#include "live_asr/runtime.hpp"
#include "logging/log.hpp"
#include "providers_local/batch_engine.hpp"
#include "providers_local/catalog.hpp"
#include "providers_local/streaming/vad.hpp"
#include "shared/areas.hpp"
#include "wav/wav_io.hpp"

namespace tamsu_dev {
namespace {

using json = nlohmann::ordered_json;
namespace rec = app_core::commands::recording;
using Event = live_asr::LiveEvent;

constexpr std::string_view kTranscribeUsage =
    "usage: tamsu-dev live-transcribe (--whisper FILE | --parakeet DIR) [--vad FILE] [--speed N] WAV";

json segment_json(const records::Segment& s) { return {{"start_ms", s.start_ms}, {"end_ms", s.end_ms}, {"text", s.text}}; }

// An event with no branch below still gives an object, holding just its "event" name. Interim and
// Final share the segment fields, so a reader tells them apart by that name alone.
json event_json(const Event& e) {
    json out{{"event", std::string(live_asr::variant_name(e))}};
    if (const auto* v = std::get_if<Event::Interim>(&e.value)) out.update(segment_json(v->segment));
    if (const auto* v = std::get_if<Event::Final>(&e.value)) out.update(segment_json(v->segment));
    if (const auto* v = std::get_if<Event::PossibleMissedSpeech>(&e.value)) out.update({{"start_ms", v->start_ms}, {"end_ms", v->end_ms}});
    if (const auto* v = std::get_if<Event::Error>(&e.value)) out["message"] = v->message;
    return out;
}

json engine_json(const rec::EngineRef& e) { return {{"id", std::string(e->id())}, {"model", std::string(e->model())}}; }

// The engine the builder makes for one installed model, with the machine defaults.
std::expected<rec::EngineRef, std::string> engine_for(const Args& args) {
    // Absent options come back as null pointers, which the checks below rely on.
    const auto* whisper = option(args, "--whisper");
    const auto* parakeet = option(args, "--parakeet");
    // True when both options are given or both are missing, so exactly one model gets past this
    // line.
    if ((whisper == nullptr) == (parakeet == nullptr)) return std::unexpected(std::string(kTranscribeUsage));
    const auto* entry = providers_local::find_catalog_entry(whisper ? providers_local::WHISPER_BASE_EN_ID : providers_local::PARAKEET_MODEL_ID);
    // The list holds this single model, pairing its catalogue entry with the path from the command
    // line, so the builder is offered nothing else that is installed.
    const std::vector<app_core::models::InstalledAsrModel> installed{{entry, whisper ? *whisper : *parakeet}};
    std::optional<std::filesystem::path> vad;
    // Without --vad the path stays empty, and the builder is told so rather than given a default.
    if (const auto* v = option(args, "--vad")) vad = *v;
    auto choice = rec::choose_live_engines({}, installed, vad, {}, rec::logical_processors());
    if (!choice) return std::unexpected(std::string("no live engine"));
    // Only the primary engine is returned; fallbacks in the choice are dropped, because this
    // command reports on one engine run.
    return choice->primary;
}

int live_transcribe(const Args& args) {
    // Options that take a value are listed so that the value is not counted as a positional:
    // "--speed 2 a.wav" must leave just "a.wav" for the size check below.
    const auto pos = positionals(args, {"--whisper", "--parakeet", "--vad", "--speed"});
    double speed = 1.0;
    if (const auto* s = option(args, "--speed")) {
        // Written as !(speed > 0) so that NaN is refused along with zero and negatives; speed is a
        // divisor further down.
        if (!parse_number(*s, speed) || !(speed > 0)) return fail(kTranscribeUsage);
    }
    if (pos.size() != 1) return fail(kTranscribeUsage);
    logging::set_max_level(logging::Level::Warn);
    auto engine = engine_for(args);
    if (!engine) return fail(engine.error());
    auto wav = wav::read_wav_i16(pos[0]);
    if (!wav) return fail(wav.error().message());
    // Nothing here resamples. The 320-sample chunks, the 20 ms pace and the rate given to the
    // engine all assume 16 kHz, so another rate would be played at the wrong speed.
    if (wav->sample_rate != 16000) return fail("the WAV file must be 16 kHz");

    live_asr::LiveRuntime runtime;
    auto executor = runtime.executor();
    // The feed ignores what try_send returns, so this channel is made unbounded: a slow engine
    // lets audio queue up instead of meeting a full channel. The events channel below has a fixed
    // capacity.
    auto [audio_tx, audio_rx] = live_asr::make_channel<live_asr::AudioChunk>(executor, live_asr::kUnbounded);
    auto [events_tx, events_rx] = live_asr::make_channel<Event>(executor, live_asr::kEventCapacity);
    // Carries the result from the coroutine on the runtime's executor to this function, which
    // blocks on the future. The future is taken here because the promise itself is moved into the
    // drive coroutine.
    std::promise<live_asr::RunResult> finished;
    auto result = finished.get_future();
    // One chunk is 320 samples, 0.02 s at 16 kHz. With --speed 2 the pace is 10 ms, with --speed
    // 0.5 it is 40 ms.
    const auto pace = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(0.02 / speed));

    // The three lambdas capture nothing and take what they need by value. Parameters live in the
    // coroutine frame, so each coroutine owns its channel end and releases it when it finishes;
    // references to locals of this function would tie them to its stack.
    auto feed = [](live_asr::AudioSender tx, std::vector<std::int16_t> samples,
                   std::chrono::steady_clock::duration pace) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        auto at = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < samples.size(); i += 320) {
            // The last chunk may be short: 700 samples go out as 320, 320 and 60, with no padding.
            const auto end = std::min(samples.size(), i + 320);
            tx.try_send(live_asr::AudioChunk(samples.begin() + static_cast<std::ptrdiff_t>(i), samples.begin() + static_cast<std::ptrdiff_t>(end)));
            // The deadline moves on from the previous deadline, not from the current time, so
            // small wake-up delays do not add up over a long file. After a stall the overdue
            // chunks go out without waiting until the feed has caught up.
            at += pace;
            timer.expires_at(at);
            auto waiting = timer.async_wait(asio::use_awaitable);
            co_await std::move(waiting);
        }
    };
    auto print_events = [](live_asr::EventReceiver rx) -> asio::awaitable<void> {
        for (;;) {
            auto next = rx.receive();
            std::optional<Event> e = co_await std::move(next);
            // An empty optional means no more events will come and is the one normal way out of
            // the loop.
            if (!e) break;
            // Flushed per event, so a reader on a pipe sees each line as it happens and not when
            // the buffer fills.
            std::cout << event_json(*e).dump() << "\n" << std::flush;
        }
    };
    // Holding the engine as a parameter keeps the reference alive across the whole run, which is
    // suspended and resumed many times.
    auto drive = [](rec::EngineRef engine, live_asr::AudioReceiver rx, live_asr::EventSender tx,
                    std::promise<live_asr::RunResult> done) -> asio::awaitable<void> {
        auto running = engine->run(16000, std::move(rx), std::move(tx));
        live_asr::RunResult r = co_await std::move(running);
        // Wakes the thread waiting in result.get(). A failed run also arrives this way, as the
        // error side of the result, and is reported after the shutdown.
        done.set_value(std::move(r));
    };
    asio::co_spawn(executor, print_events(std::move(events_rx)), asio::detached);
    asio::co_spawn(executor, drive(*engine, std::move(audio_rx), std::move(events_tx), std::move(finished)), asio::detached);
    asio::co_spawn(executor, feed(std::move(audio_tx), std::move(wav->samples), pace), asio::detached);
    // The file plays at the chosen speed; the run may then take a while for its last decodes.
    auto run = result.get();
    // The result can arrive while the printing coroutine still has events to write, so the runtime
    // is shut down, with ten seconds passed to it, before the finals line is printed.
    runtime.shutdown(std::chrono::seconds(10));
    if (!run) return fail(run.error());
    json finals = json::array();
    for (const auto& s : *run) finals.push_back(segment_json(s));
    return print(json{{"finals", finals}}.dump());
}

int vad_cmd(const Args& args) {
    const auto pos = positionals(args);
    if (pos.size() != 2) return fail("usage: tamsu-dev vad FILE WAV");
    logging::set_max_level(logging::Level::Error);
    auto samples = providers_local::read_wav_16k(pos[1]);
    if (!samples) return fail(samples.error());
    // The gate gets the model path as given; a gate that cannot answer shows up in the detection
    // result below, not as an error here.
    providers_local::streaming::vad::SharedVad gate(pos[0]);
    const auto speech = gate.detect_speech(*samples);
    // Three answers, not two: Unavailable becomes null, so a script can tell "no speech" from "the
    // gate could not run".
    json answer = speech == providers_local::streaming::vad::Speech::Unavailable ? json(nullptr)
                                                                                  : json(speech == providers_local::streaming::vad::Speech::Yes);
    return print(json{{"speech", answer}}.dump());
}

int live_engine_cmd(const Args& args) {
    const auto* profile = option(args, "--profile");
    // The profile has to be named; no default directory is tried.
    if (!profile) return fail("usage: tamsu-dev live-engine --profile DIR");
    app_core::models::register_model_catalog();
    logging::set_max_level(logging::Level::Error);
    const app_core::state::AppState app(*profile);
    const auto settings = app.load_machine_settings();
    const auto models_dir = app_core::paths::models_dir(*profile);
    const auto choice = rec::build_live_engine(settings, models_dir, {});
    // No engine is a valid answer, printed as JSON null through print and not reported as a
    // failure.
    if (!choice) return print("null");
    json fallbacks = json::array();
    for (const auto& f : choice->fallbacks) fallbacks.push_back(engine_json(f));
    // Looked up separately from the choice, with the same settings and models directory; an absent
    // path is printed as null.
    const auto vad = app_core::models::vad_model_path(settings.asr.faint_audio_marker, models_dir);
    return print(json{{"primary", engine_json(choice->primary)},
                      {"fallbacks", fallbacks},
                      {"vad_model", vad ? json(vad->string()) : json(nullptr)}}
                     .dump());
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_live_engines(Registry& r) {
    r.add("live-transcribe",
        "live-transcribe (--whisper FILE | --parakeet DIR) [--vad FILE] [--speed N] WAV  (a file as live audio "
        "through one engine run: each event as a JSON line, then the finals)",
        live_transcribe);
    r.add("vad", "vad FILE WAV  (the Silero gate on a 16 kHz file: {\"speech\":true|false|null})", vad_cmd);
    r.add("live-engine", "live-engine --profile DIR  (the live-engine builder's choice for a profile, or null)",
        live_engine_cmd);
}
