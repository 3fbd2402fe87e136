/*
 * Transcribes live audio by decoding a sliding window again and again. Each run moves incoming
 * chunks into a ring, and a pass over the whole ring starts when enough new audio has come, when
 * speech ends or begins, or when the ring must make room. Words ending by the pass's horizon
 * become final after deduplication, and later ones go out as an interim that the next pass may
 * revise. The model is shared through a holder whose permit is taken for each decode, while the
 * window, clocks and emitted words belong to one run.
 */
#include "providers_local/parakeet/realtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "live_asr/blocking.hpp"
#include "logging/log.hpp"
#include "providers_local/parakeet/asr.hpp"
#include "providers_local/parakeet/batch.hpp"
#include "providers_local/streaming/counters.hpp"
#include "providers_local/streaming/emit.hpp"
#include "providers_local/streaming/pacing.hpp"
#include "providers_local/streaming/speech_end.hpp"
#include "providers_local/streaming/transcriber.hpp"

namespace providers_local::parakeet::realtime {
namespace {

constexpr std::string_view kTarget = "providers_local::parakeet::realtime";
// Bounds the draining of queued chunks, so a sender that never pauses cannot keep the loop from
// reaching a decode.
constexpr std::size_t kDrainLimit = 4097;
constexpr std::size_t kMinDecodeSamples = 19200;  // 1200 ms
// As a horizon this lets every word through, since no end time can exceed it.
constexpr auto kUnbounded = std::numeric_limits<std::int64_t>::max();

using Clock = std::chrono::steady_clock;
using Holder = std::shared_ptr<const ModelHolder>;
using LoadResult = std::expected<Holder, std::string>;
using streaming::TimedWord;

// Whole milliseconds at 16000 samples a second, rounded down: 19200 samples give 1200.
std::int64_t ms_of(std::size_t samples) { return static_cast<std::int64_t>(samples * 1000 / 16000); }
std::uint64_t ms_since(Clock::time_point from) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

// Fixed-capacity ring of samples: the front leaves without moving the rest.
class Ring {
public:
    // At least one slot, because the other methods take indices modulo the buffer size.
    explicit Ring(std::size_t capacity) : buf_(std::max<std::size_t>(capacity, 1)) {}
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return buf_.size(); }
    std::size_t room() const { return buf_.size() - size_; }
    // Does not check for space: the caller must pass no more than room(), or the oldest samples
    // are overwritten and size_ outgrows the buffer. With 4 slots, head_ 3 and size_ 2, the next
    // sample goes to (3 + 2) % 4 = 1.
    void push(std::span<const float> samples) {
        for (float v : samples) buf_[(head_ + size_++) % buf_.size()] = v;
    }
    void drop_front(std::size_t n) {
        n = std::min(n, size_);
        head_ = (head_ + n) % buf_.size();
        size_ -= n;
    }
    std::vector<float> contiguous() const {
        std::vector<float> out(size_);
        for (std::size_t i = 0; i < size_; ++i) out[i] = buf_[(head_ + i) % buf_.size()];
        return out;
    }
    float peak() const {
        float p = 0;
        for (std::size_t i = 0; i < size_; ++i) p = std::max(p, std::fabs(buf_[(head_ + i) % buf_.size()]));
        return p;
    }

private:
    std::vector<float> buf_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// Loads on a blocking job so the coroutine's executor stays free. The outer result tells whether
// the job itself finished, the inner one whether the model loaded; both failures become text.
asio::awaitable<LoadResult> load_model(std::shared_ptr<ParakeetRealtime::Shared> s) {
    auto job = live_asr::run_blocking_job<model::Result<model::ParakeetModel>>(
        [dir = s->model_dir, tune = s->tune] { return model::ParakeetModel::load(dir, tune); });
    live_asr::JobResult<model::Result<model::ParakeetModel>> done = co_await std::move(job);
    if (!done) co_return std::unexpected(fmt::format("parakeet load join: {}", done.error()));
    if (!*done) co_return std::unexpected(done->error().message());
    co_return std::make_shared<const ModelHolder>(std::move(**done));
}

// Callers hold back the commit only for Failed. A Skipped window was too quiet to decode and still
// counts as settled up to the horizon.
enum class Pass { Skipped, Decoded, Failed };

// One run's state and its passes.
class Run {
public:
    Run(std::shared_ptr<ParakeetRealtime::Shared> s, Holder holder, live_asr::EventSender events)
        : s_(std::move(s)),
          holder_(std::move(holder)),
          events_(std::move(events)),
          ring_(static_cast<std::size_t>(s_->tune.window_s) * 16000),
          margin_ms_(static_cast<std::int64_t>(s_->tune.margin_s) * 1000),
          margin_samples_(static_cast<std::size_t>(s_->tune.margin_s) * 16000),
          backlog_(static_cast<std::int64_t>(s_->tune.hop_s) * 1000) {}

    // Runs until the audio channel closes, then makes one last pass and returns the finals
    // gathered on the way.
    asio::awaitable<live_asr::RunResult> go(live_asr::AudioReceiver audio) {
        for (;;) {
            auto next = audio.receive();
            std::optional<live_asr::AudioChunk> chunk = co_await std::move(next);
            if (!chunk) break;
            std::vector<float> batch = streaming::emit::samples_to_f32(std::move(*chunk));
            std::int64_t backlog = 0;
            // Takes what has queued up behind the first chunk, so one decode covers it all. Only
            // these extra chunks count as backlog: two waiting chunks of 1600 samples report 200
            // ms.
            for (std::size_t taken = 0; taken < kDrainLimit; ++taken) {
                auto more = audio.try_take();
                if (!more) break;
                backlog += ms_of(more->size());
                auto floats = streaming::emit::samples_to_f32(std::move(*more));
                batch.insert(batch.end(), floats.begin(), floats.end());
            }
            streaming::counters::publish_backlog(static_cast<std::uint64_t>(backlog));
            speech_.observe(batch);
            auto filling = fill(batch);
            co_await std::move(filling);

            // Read before observe, so a hop widened by this backlog applies from the next round
            // on.
            const std::int64_t hop = backlog_.current_hop_ms();
            const auto step = backlog_.observe(backlog, Clock::now());
            if (step.widened_to_ms)
                logging::warn(kTarget, "parakeet live: sustained backlog \xe2\x80\x94 widening hop to {}s", *step.widened_to_ms / 1000);
            if (step.falling_behind) {
                auto sending = events_.send(live_asr::LiveEvent{live_asr::LiveEvent::FallingBehind{}});
                co_await std::move(sending);
            }
            // Neither the end of speech nor the first words of speech after a quiet stretch wait for the hop.
            const bool flush = speech_.due();
            // Below 1200 ms of window none of the triggers starts a pass, and since_decode_ms_
            // goes on growing until there is enough.
            if ((since_decode_ms_ >= hop || flush || speech_.first_words_due()) && ring_.size() >= kMinDecodeSamples) {
                since_decode_ms_ = 0;
                speech_.passed();
                // At the end of speech the words cannot be revised by audio still to come, so
                // everything the window holds is committed; a failed flush leaves them to the margin.
                if (flush) speech_.flushed();
                // With 10000 ms heard and a margin of 2000, a normal pass commits up to 8000, or
                // up to 9000 if an earlier flush had reached that far.
                const std::int64_t horizon = flush ? audio_ms_ : margin_horizon();
                auto passing = decode_pass(horizon);
                const Pass pass = co_await std::move(passing);
                // A failed decode commits nothing: the next pass decodes the same audio again.
                if (pass != Pass::Failed) committed_ms_ = horizon;
            }
        }
        // Runs however short the window is and leaves no word pending. Its outcome needs no check
        // here, as decode_pass has already sent the error event for a failure.
        auto last = decode_pass(kUnbounded);
        co_await std::move(last);
        // This object lives on until the caller is done with the result, so its share of the model
        // is given up here.
        holder_.reset();
        co_return std::move(finals_);
    }

private:
    // Never behind an earlier flush, whose words are already final.
    std::int64_t margin_horizon() const { return std::max(audio_ms_ - margin_ms_, committed_ms_); }

    // How many samples at the front of the ring lie before committed_ms_ and can go without losing
    // words. With the window starting at 5000 and 8000 committed, that is 3000 ms * 16 = 48000
    // samples.
    std::size_t committed_part() const {
        const std::int64_t ms = std::max<std::int64_t>(committed_ms_ - window_start_ms_, 0);
        return std::min(static_cast<std::size_t>(ms) * 16, ring_.size());
    }

    // Moves the batch into the ring piece by piece, so a batch may be longer than the window. When
    // the ring is full, audio that is already committed is dropped first, and a decode happens
    // only if that frees too little.
    asio::awaitable<void> fill(std::span<const float> batch) {
        std::size_t at = 0;
        while (at < batch.size()) {
            const std::size_t remaining = batch.size() - at;
            if (ring_.room() > 0) {
                const std::size_t n = std::min(ring_.room(), remaining);
                ring_.push(batch.subspan(at, n));
                at += n;
                audio_ms_ += ms_of(n);
                since_decode_ms_ += ms_of(n);
                continue;
            }
            // The most that may go at once while a full margin stays behind. A window of 20 s with
            // a margin of 5 s gives 240000 samples; a margin as long as the window leaves 1.
            const std::size_t most = ring_.capacity() > margin_samples_ ? ring_.capacity() - margin_samples_ : 1;
            const std::size_t need = std::min(most, remaining);
            // Dropping at least one sample guarantees that the loop makes progress.
            std::size_t drop = std::min(std::max<std::size_t>(committed_part(), 1), need);
            if (committed_part() < need) {
                const std::int64_t horizon = margin_horizon();
                auto passing = decode_pass(horizon);
                const Pass pass = co_await std::move(passing);
                since_decode_ms_ = 0;
                speech_.passed();
                if (pass != Pass::Failed) {
                    committed_ms_ = horizon;
                    // The commit has moved forward, so more of the front may now be free to go.
                    drop = std::min(std::max<std::size_t>(committed_part(), 1), need);
                } else {
                    // Nothing was committed, yet the window must make room: its oldest audio goes, as
                    // much as a commit could have freed, so a model that keeps failing is not asked
                    // again for every chunk.
                    drop = most;
                }
            }
            ring_.drop_front(drop);
            window_start_ms_ += static_cast<std::int64_t>(drop / 16);
        }
    }

    // Decodes the whole ring and splits the words at the horizon, given in milliseconds since the
    // run began. It leaves committed_ms_ alone; moving it is up to the caller, which knows what a
    // failure means there.
    asio::awaitable<Pass> decode_pass(std::int64_t horizon) {
        if (ring_.size() == 0 || ring_.peak() < streaming::transcriber::GATE_PEAK) co_return Pass::Skipped;
        // The job gets a copy in time order and shares ownership of it, the model and the permit,
        // so all three last as long as the job, even if this coroutine ends first.
        auto samples = std::make_shared<const std::vector<float>>(ring_.contiguous());
        const auto win_ms = static_cast<std::uint32_t>(ms_of(samples->size()));
        const auto t0 = Clock::now();
        auto locking = holder_->permit.lock();
        auto guard = std::make_shared<live_asr::AsyncMutex::Guard>(co_await std::move(locking));
        const std::uint64_t wait_ms = ms_since(t0);
        const auto t1 = Clock::now();
        auto job = live_asr::run_blocking_job<Words>([holder = holder_, guard, samples, decoder = s_->decoder] {
            Words words = decoder ? decoder(holder->model, *samples) : asr::transcribe_words(holder->model, *samples);
            // Released as soon as the decode ends, so another run waiting for the model need not
            // wait for this coroutine to resume.
            guard->release();
            return words;
        });
        live_asr::JobResult<Words> done = co_await std::move(job);
        // Covers a job that ended without reaching its own release.
        guard->release();
        const std::uint64_t decode_ms = ms_since(t1);
        if (!done || !*done) {
            auto message = !done ? fmt::format("parakeet join: {}", done.error()) : fmt::format("parakeet: {}", done->error().message());
            auto sending = events_.send(live_asr::LiveEvent{live_asr::LiveEvent::Error{std::move(message)}});
            co_await std::move(sending);
            co_return Pass::Failed;
        }
        streaming::counters::publish_pass(decode_ms, wait_ms, win_ms);
        std::vector<TimedWord> words = std::move(**done);
        streaming::counters::publish_model_run(!words.empty(), decode_ms);
        if (words.empty()) {
            auto marking = streaming::emit::mark_faint_audio(*samples, s_->gate, window_start_ms_, win_ms, events_);
            co_await std::move(marking);
            co_return Pass::Decoded;
        }
        // The decoder counts from the start of the window; a word at 400 in a window starting at
        // 12000 becomes 12400. This must come before deduplication, whose state and horizon are in
        // run time.
        for (auto& w : words) {
            w.start_ms += window_start_ms_;
            w.end_ms += window_start_ms_;
        }
        const auto committed = dedupe_emitted_words(emitted_, words, horizon);
        auto emitting = streaming::emit::emit_finals(committed, events_, finals_);
        co_await std::move(emitting);
        std::vector<TimedWord> pending;
        for (const auto& w : words)
            if (w.end_ms > horizon) pending.push_back(w);
        if (auto seg = streaming::emit::words_segment(pending)) {
            auto sending = events_.send(live_asr::LiveEvent{live_asr::LiveEvent::Interim{std::move(*seg)}});
            co_await std::move(sending);
        }
        co_return Pass::Decoded;
    }

    // Must stay declared ahead of ring_, the margins and backlog_: their initialisers read the
    // tune through it, after the constructor's parameter has been moved from.
    std::shared_ptr<ParakeetRealtime::Shared> s_;
    Holder holder_;
    live_asr::EventSender events_;
    Ring ring_;
    std::int64_t margin_ms_;
    std::size_t margin_samples_;
    streaming::pacing::ParakeetBacklog backlog_;
    // Run time of the ring's first sample; it advances as samples are dropped.
    std::int64_t window_start_ms_ = 0;
    std::int64_t audio_ms_ = 0;
    std::int64_t since_decode_ms_ = 0;
    // Never moves back: a flush commits up to audio_ms_, and margin_horizon takes this value as
    // its lower bound.
    std::int64_t committed_ms_ = 0;
    EmittedWordState emitted_;
    streaming::speech_end::SpeechEnd speech_;
    std::vector<records::Segment> finals_;
};

}  // namespace

ParakeetRealtime::ParakeetRealtime(std::filesystem::path model_dir, std::string model_name, model::ParakeetTune tune)
    : shared_(std::make_shared<Shared>()) {
    shared_->model_dir = std::move(model_dir);
    shared_->model_name = std::move(model_name);
    shared_->tune = batch::clamp_tune(tune);
}

ParakeetRealtime& ParakeetRealtime::with_vad(std::optional<std::filesystem::path> model) {
    // Written into the state that runs share and read while they decode, so set it before calling
    // run. An empty option removes the gate.
    shared_->gate = model ? std::make_shared<streaming::vad::SharedVad>(std::move(*model)) : nullptr;
    return *this;
}

ParakeetRealtime& ParakeetRealtime::with_decoder(Decoder decoder) {
    shared_->decoder = std::move(decoder);
    return *this;
}

asio::awaitable<live_asr::RunResult> ParakeetRealtime::run(std::uint32_t, live_asr::AudioReceiver audio,
                                                           live_asr::EventSender events) const {
    const auto s = shared_;
    auto getting = s->model_cell.get_or_try_init<std::string>([s] { return load_model(s); });
    LoadResult holder = co_await std::move(getting);
    if (!holder) co_return std::unexpected(holder.error());
    // Lives in this coroutine's frame, which outlasts the go call that works on its members.
    Run run(s, std::move(*holder), std::move(events));
    auto going = run.go(std::move(audio));
    live_asr::RunResult result = co_await std::move(going);
    co_return result;
}

}  // namespace providers_local::parakeet::realtime
