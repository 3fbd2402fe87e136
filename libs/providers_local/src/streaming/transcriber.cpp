/*
 * Runs live speech recognition. run() loads the model, gathers audio chunks in a window, decides
 * when a decode pass is due and reports its cost to the controller, which sets the next hop. A
 * pass gates, normalises and decodes the window, then sends settled words as finals and the rest
 * as interim text. Runs of one transcriber share the model, decode lock and controller through
 * Shared, while the window, finals and speech state belong to one run. When the audio ends, a last
 * pass turns the leftover interim words into a final.
 */
#include "providers_local/streaming/transcriber.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "live_asr/blocking.hpp"
#include "logging/log.hpp"
#include "providers_local/streaming/agreement.hpp"
#include "providers_local/streaming/counters.hpp"
#include "providers_local/streaming/emit.hpp"
#include "providers_local/streaming/pacing.hpp"
#include "providers_local/streaming/speech_end.hpp"
#include "providers_local/streaming/window.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace providers_local::streaming::transcriber {
namespace {

constexpr std::string_view kTarget = "providers_local::streaming::transcriber";
// Bounds how many queued chunks one round takes, so a fast sender cannot hold off decoding
// forever.
constexpr std::size_t kDrainLimit = 4097;
constexpr std::uint64_t kMinWindowMs = 1200;
constexpr std::int64_t kMinHopMs = 1000;

using Clock = std::chrono::steady_clock;
using Model = std::shared_ptr<const WhisperLocal>;
using LoadResult = std::expected<Model, std::string>;

std::uint64_t ms_since(Clock::time_point from) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

// Audio is 16000 samples per second, so 1600 samples are 100 ms. Fractions of a millisecond are
// dropped.
std::uint64_t chunk_ms(std::size_t samples) { return samples * 1000 / 16000; }

float peak_of(std::span<const float> samples) {
    float peak = 0;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    return peak;
}

// The floor keeps the logarithm finite: full silence gives -180 dB, and a peak of 0.1 gives -20
// dB.
double dbfs(float peak) { return 20.0 * std::log10(std::max(static_cast<double>(peak), 1e-9)); }

asio::awaitable<LoadResult> load_model(std::shared_ptr<StreamingTranscriber::Shared> s) {
    auto job = live_asr::run_blocking_job<LoadResult>(
        [path = s->model_path, prompt = s->initial_prompt, language = s->language, threads = s->threads] {
            return load_live_whisper(path, prompt, language, threads);
        });
    live_asr::JobResult<LoadResult> done = co_await std::move(job);
    // Two failures are possible: the job itself, handled here, and the load inside it, which
    // passes through in the returned value.
    if (!done) co_return std::unexpected(fmt::format("whisper load join: {}", done.error()));
    co_return std::move(*done);
}

// The times stay 0 when a pass is skipped by the gate or its decode fails, and run() reports those
// zeros like any other cost.
struct PassOutcome {
    std::vector<TimedWord> interim;
    std::uint64_t wait_ms = 0;
    std::uint64_t decode_ms = 0;
};

asio::awaitable<void> send(const live_asr::EventSender& events, live_asr::LiveEvent event) {
    auto sending = events.send(std::move(event));
    co_await std::move(sending);
}

// One decode pass over the window: gate, lock, normalise, decode, merge (or flush, at the end of
// speech), emit.
asio::awaitable<PassOutcome> live_transcriber_step(std::shared_ptr<StreamingTranscriber::Shared> s, Model model,
                                                   window::DecodeWindow& win, const live_asr::EventSender& events,
                                                   std::vector<records::Segment>& finals, bool flush) {
    PassOutcome out;
    // Work on a copy: the window's audio can be decoded again by later passes, and normalising it
    // in place would apply the gain again each time. The peak is also taken before normalising, so
    // the gate judges the real input level.
    std::vector<float> copy = win.samples;
    if (copy.empty()) co_return out;
    const float peak = peak_of(copy);
    const bool pass = peak >= GATE_PEAK;
    if (logging::enabled(logging::Level::Debug))
        logging::debug(kTarget, "live gate: {} \xe2\x80\x94 window_peak={:.4} ({:.1} dBFS) win_samples={}", pass ? "DECODE" : "SKIP (no speech)",
                       peak, dbfs(peak), copy.size());
    if (!pass) {
        // Everything in the window is below the gate, so only the newest cap of it needs keeping: the
        // window stays bounded on a track that stays silent, and nothing decodable is dropped.
        if (win.duration_ms() > win.window_cap_ms) window::advance(win, win.duration_ms() - win.window_cap_ms);
        co_return out;
    }

    const auto t0 = Clock::now();
    auto locking = s->decode_lock.lock();
    live_asr::AsyncMutex::Guard guard = co_await std::move(locking);
    // Waiting for other streams is timed apart from decoding, so the cost given to the controller
    // leaves it out.
    out.wait_ms = ms_since(t0);
    normalize_window(copy);
    const auto window_ms = static_cast<std::uint32_t>(chunk_ms(copy.size()));
    // Measured now because the samples are moved into the decode job below.
    const float norm_peak = live_trace_enabled() ? peak_of(copy) : 0.0f;

    const auto t1 = Clock::now();
    // The job holds its own share of the stop flag. The flag is read again after a failure to tell
    // a requested stop from a real error.
    auto stop = live_asr::stopping_of(co_await asio::this_coro::executor);
    auto job = live_asr::run_blocking_job<Decoded>([model, decoder = s->decoder, samples = std::move(copy), stop] {
        return decoder ? decoder(*model, samples, *stop) : model->decode(samples, stop.get());
    });
    live_asr::JobResult<Decoded> done = co_await std::move(job);
    // The outer result is the job and the inner one the decode. Either failure becomes an error
    // event and the run goes on; the window is left as it was, so a later pass can decode the same
    // audio.
    if (!done || !*done) {
        guard.release();
        // Told to stop: the recording is ending, and a decode it ended is nothing to report.
        if (stop->load()) co_return out;
        auto message = !done ? fmt::format("whisper join: {}", done.error()) : fmt::format("whisper: {}", done->error());
        auto sending = send(events, {live_asr::LiveEvent::Error{std::move(message)}});
        co_await std::move(sending);
        co_return out;
    }
    out.decode_ms = ms_since(t1);
    // Released before any event is sent, so a slow receiver does not keep other streams from
    // decoding.
    guard.release();
    std::vector<DecodedSegment> segments = std::move(**done);

    // The window was loud enough for the gate but gave no text, so the voice detector checks the
    // original samples, not the amplified copy.
    if (segments.empty()) {
        auto marking = emit::mark_faint_audio(win.samples, s->gate, win.start_ms, window_ms, events);
        co_await std::move(marking);
    }
    if (live_trace_enabled() && logging::enabled(logging::Level::Info)) {
        std::string text;
        for (const auto& seg : segments) text += seg.text;
        logging::info("live_asr", "decode win={:.1}s norm_peak={:.1}dBFS wait={}ms decode={}ms text={}",
                      static_cast<double>(win.samples.size()) / 16000.0, dbfs(norm_peak), out.wait_ms, out.decode_ms, text);
    }
    // Clamping comes first because word times are spread between the segment's start and end, so a
    // segment running past the audio would push its words out too.
    const auto words = agreement::segments_to_words(agreement::clamp_segments(std::move(segments), window_ms));
    counters::publish_model_run(!words.empty(), out.decode_ms);
    window::MergeOutcome merged = flush ? window::flush_hypothesis(win, words) : window::merge_hypothesis(win, words);
    // Finals go out before the interim text, which covers the words still open after them.
    auto emitting = emit::emit_finals(merged.committed, events, finals);
    co_await std::move(emitting);
    if (auto seg = emit::words_segment(merged.interim)) {
        auto sending = send(events, {live_asr::LiveEvent::Interim{std::move(*seg)}});
        co_await std::move(sending);
    }
    out.interim = std::move(merged.interim);
    co_return out;
}

// Adds one chunk to the window and counts its length as audio waiting for a pass. drained_ms is
// given just for chunks that were already queued, which make up the backlog. The speech tracker
// must see each chunk once and in order, as it carries its counts from one to the next.
void append(window::DecodeWindow& win, speech_end::SpeechEnd& speech, live_asr::AudioChunk chunk, std::uint64_t& pending_ms,
            std::uint64_t* drained_ms) {
    const auto ms = chunk_ms(chunk.size());
    pending_ms += ms;
    if (drained_ms) *drained_ms += ms;
    auto floats = emit::samples_to_f32(std::move(chunk));
    speech.observe(floats);
    win.samples.insert(win.samples.end(), floats.begin(), floats.end());
}

}  // namespace

std::expected<std::shared_ptr<const WhisperLocal>, std::string> load_live_whisper(const std::filesystem::path& model,
                                                                                  const std::optional<std::string>& prompt,
                                                                                  const std::optional<std::string>& language,
                                                                                  std::uint32_t threads) {
    // Keeps the thread count within 1 to 8: 0 becomes 1 and 32 becomes 8.
    auto engine = WhisperLocal::load(model, static_cast<std::int32_t>(std::clamp<std::uint32_t>(threads, 1, 8)));
    if (!engine) return std::unexpected(engine.error());
    engine->with_initial_prompt(prompt);
    // A blank or malformed language is skipped rather than treated as an error, leaving the
    // engine's own setting.
    if (language && text::valid_utf8(*language) && !text::trim_white_space(*language).empty())
        if (auto set = engine->set_language(language); !set) return std::unexpected(set.error());
    return std::make_shared<const WhisperLocal>(std::move(*engine));
}

// Raises quiet audio towards an RMS of 0.1 and never turns loud audio down. An RMS of 0.02 gets a
// gain of 5, 0.005 is held to 12 instead of 20, and 0.2 is left alone. Near silence returns early,
// which also avoids dividing by zero, and amplified peaks are cut at 1.0 either way.
void normalize_window(std::vector<float>& samples) {
    if (samples.empty()) return;
    float sum = 0;
    for (float v : samples) sum += v * v;
    const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
    if (rms < 0.0001f) return;
    const float gain = std::clamp(0.1f / rms, 1.0f, 12.0f);
    if (gain <= 1.0f) return;
    for (float& v : samples) v = std::clamp(v * gain, -1.0f, 1.0f);
}

bool live_trace_enabled() {
    // The variable is read once per process, so later changes have no effect. Its content does not
    // matter beyond being valid UTF-8: "0" turns tracing on too.
    static const bool on = [] {
        const char* value = std::getenv(std::string(TRACE_ENV).c_str());
        return value != nullptr && text::valid_utf8(value);
    }();
    return on;
}

StreamingTranscriber::StreamingTranscriber(std::filesystem::path model_path, std::string model_name,
                                           std::optional<std::string> language, std::uint64_t window_cap_ms, std::uint32_t threads)
    : model_name_(std::move(model_name)), shared_(std::make_shared<Shared>()) {
    shared_->model_path = std::move(model_path);
    shared_->language = std::move(language);
    shared_->controller = std::make_shared<controller::HopController>();
    shared_->window_cap_ms = window_cap_ms;
    shared_->threads = threads;
}

StreamingTranscriber& StreamingTranscriber::with_hop_ladder(std::optional<std::vector<std::int64_t>> ladder) {
    // A new ladder means a new controller. A run already under way keeps the one it took at its
    // start, so call this before run().
    if (ladder) shared_->controller = std::make_shared<controller::HopController>(std::move(*ladder));
    return *this;
}

StreamingTranscriber& StreamingTranscriber::with_vad(std::optional<std::filesystem::path> model) {
    // Without a model the gate is null, and mark_faint_audio returns at once.
    shared_->gate = model ? std::make_shared<vad::SharedVad>(std::move(*model)) : nullptr;
    return *this;
}

StreamingTranscriber& StreamingTranscriber::with_initial_prompt(std::optional<std::string> prompt) {
    shared_->initial_prompt = std::move(prompt);
    return *this;
}

// The given decoder replaces the model's own decode call, but run() still loads the model and
// passes it in.
StreamingTranscriber& StreamingTranscriber::with_decoder(Decoder decoder) {
    shared_->decoder = std::move(decoder);
    return *this;
}

asio::awaitable<live_asr::RunResult> StreamingTranscriber::run(std::uint32_t, live_asr::AudioReceiver audio,
                                                               live_asr::EventSender events) const {
    // The coroutine holds its own share, so the settings, lock and model stay alive while it is
    // suspended.
    const auto s = shared_;
    auto getting = s->model_cell.get_or_try_init<std::string>([s] { return load_model(s); });
    LoadResult model = co_await std::move(getting);
    if (!model) co_return std::unexpected(model.error());

    window::DecodeWindow win;
    // The upper bound keeps the cast to a signed type in range, and the lower one leaves at least
    // a second: a cap of 0 becomes 1000.
    win.window_cap_ms = static_cast<std::int64_t>(std::max<std::uint64_t>(std::min<std::uint64_t>(s->window_cap_ms, 1ull << 62), 1000));
    std::vector<records::Segment> finals;
    const auto controller = s->controller;
    const std::size_t slot = controller->register_stream();
    const auto started = Clock::now();
    std::uint64_t pending_ms = 0;
    pacing::FallingBehindPacer pacer;
    speech_end::SpeechEnd speech;

    for (;;) {
        auto next = audio.receive();
        std::optional<live_asr::AudioChunk> chunk = co_await std::move(next);
        if (!chunk) break;
        // Read again for each round, because other streams can move the shared controller.
        const std::int64_t hop = controller->current_hop();
        // The awaited chunk is not backlog. If it holds 100 ms and five more like it were queued,
        // pending_ms grows by 600 and the backlog is 500.
        append(win, speech, std::move(*chunk), pending_ms, nullptr);
        std::uint64_t backlog = 0;
        for (std::size_t taken = 0; taken < kDrainLimit; ++taken) {
            auto more = audio.try_take();
            if (!more) break;
            append(win, speech, std::move(*more), pending_ms, &backlog);
        }
        counters::publish_backlog(backlog);
        // The end of speech does not wait for the hop: its words are final once decoded. Nor do the
        // first words of speech that starts after a quiet stretch.
        const bool flush = speech.due();
        // 1200 ms is 19200 samples, and shorter windows wait even at the end of speech. Beyond
        // that, an ordinary pass needs a full hop of new audio, so with a hop of 1000 a pending
        // 900 waits. On continue, pending_ms and the speech state are kept for the next round.
        if (win.samples.size() * 1000 < kMinWindowMs * 16000 ||
            (!flush && !speech.first_words_due() && pending_ms < static_cast<std::uint64_t>(std::max<std::int64_t>(hop, kMinHopMs))))
            continue;
        pending_ms = 0;
        if (flush) speech.flushed();
        speech.passed();
        // Taken before the pass, which can shorten the window.
        const auto win_ms = static_cast<std::uint64_t>(win.duration_ms());
        auto stepping = live_transcriber_step(s, *model, win, events, finals, flush);
        PassOutcome pass = co_await std::move(stepping);

        counters::publish_pass(pass.decode_ms, pass.wait_ms, win_ms);
        const std::uint64_t now_ms = ms_since(started);
        const std::int64_t new_hop = controller->record_decode(slot, pass.decode_ms, now_ms);
        const double load = controller->load(now_ms);
        counters::publish_hop(new_hop, load, controller->sustained_backlog(now_ms));
        if (pacer.observe(controller->sustained_backlog(now_ms), Clock::now())) {
            auto sending = send(events, {live_asr::LiveEvent::FallingBehind{}});
            co_await std::move(sending);
        }
    }

    // The last pass skips the length and hop checks, so even a short remainder is tried. It need
    // not flush: words left as interim are sent as a final right below.
    auto last = live_transcriber_step(s, *model, win, events, finals, false);
    PassOutcome pass = co_await std::move(last);
    if (auto seg = emit::words_segment(pass.interim)) {
        finals.push_back(*seg);
        auto sending = send(events, {live_asr::LiveEvent::Final{std::move(*seg)}});
        co_await std::move(sending);
    }
    co_return finals;
}

}  // namespace providers_local::streaming::transcriber
