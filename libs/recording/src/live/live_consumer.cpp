/*
 * Turns the transcription events of one track into updates for listeners and lines in the
 * transcript file. A Consumer takes events one at a time, shifts their times by the configured
 * offset, drops segments that are quiet or known hallucinations, and passes on the rest. Consumers
 * of different tracks can share a SystemLinePool: final system lines go in, and final mic lines
 * that match one are dropped as echo. BehindTracker keeps the backlog state that the events
 * report, under its own lock.
 */
#include "recording/live/live_consumer.hpp"

#include <chrono>
#include <vector>

#include "logging/log.hpp"
#include "transcript/live_line.hpp"
#include "transcript/promote.hpp"
#include "transcript/text.hpp"

namespace recording::live_pipeline {
namespace {

constexpr std::string_view kTarget = "recording::live_pipeline";
using live_asr::LiveEvent;
using live_transcript::LiveLineKind;
using live_transcript::LiveTranscriptLine;

std::int64_t system_unix_now() {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : secs;
}

// Failures cost the file a line, never the live transcript.
void append(SharedTranscriptWriter* writer, LiveTranscriptLine line) {
    // Without a writer the live updates still go out and only the file lines are left out.
    if (!writer) return;
    std::lock_guard lock(writer->mutex);
    (void)live_transcript::append_line(writer->writer, line);
}

bool pooled_echo(SystemLinePool& pool, const records::Segment& segment) {
    std::vector<transcript::LiveLine> candidates;
    {
        // The lines are copied under the lock so that the text matching runs without holding it.
        std::lock_guard lock(pool.mutex);
        candidates.reserve(pool.lines.size());
        // The pool keeps only start times, so the start also serves as the end.
        for (const auto& [start, text] : pool.lines) candidates.push_back({text, start, start, true});
    }
    const transcript::LiveLine mic{segment.text, segment.start_ms, segment.end_ms, false};
    return transcript::promote::best_pooled_echo_match(mic, candidates, kEchoWindowMs) >= kEchoSimilarity;
}

void add_to_pool(SystemLinePool& pool, const records::Segment& segment) {
    std::lock_guard lock(pool.mutex);
    pool.lines.emplace_back(segment.start_ms, segment.text);
    while (!pool.lines.empty()) {
        const std::uint32_t front = pool.lines.front().first;
        // The subtraction is unsigned, so a segment older than the front counts as age 0 instead
        // of wrapping and emptying the pool. Age is measured against the segment just added, not
        // the wall clock.
        const std::uint32_t age = segment.start_ms > front ? segment.start_ms - front : 0;
        if (age <= kPoolSpanMs) break;
        pool.lines.pop_front();
    }
}

class Consumer {
public:
    explicit Consumer(ConsumerInputs in) : in_(std::move(in)) {
        if (!in_.unix_now) in_.unix_now = system_unix_now;
    }

    // Each event is handled to its end before the next is received, which keeps updates and file
    // lines in event order. The loop ends when the channel yields no event.
    asio::awaitable<void> run() {
        for (;;) {
            auto next = in_.events.receive();
            std::optional<LiveEvent> event = co_await std::move(next);
            if (!event) break;
            auto handled = handle(std::move(*event));
            co_await std::move(handled);
        }
        logging::debug(kTarget, "live pipeline: consumer task for {} exiting", track_name());
    }

private:
    std::string_view track_name() const { return audio_engine::to_string(in_.track); }

    void shift(std::uint32_t& start, std::uint32_t& end) const {
        const auto offset = static_cast<std::uint32_t>(in_.offset ? in_.offset->load() : 0);
        start += offset;
        end += offset;
    }

    bool suppressed(const records::Segment& s) const {
        // Without a level history only the phrase check applies.
        return (in_.levels && span_is_quiet(*in_.levels, s.start_ms, s.end_ms)) || transcript::is_hallucination_phrase(s.text);
    }

    // Awaitables are held in named locals: this compiler mishandles temporaries inside co_await.
    asio::awaitable<void> send(LiveUpdateKind kind) {
        LiveUpdate update{in_.track, std::move(kind)};
        auto op = in_.updates.send(std::move(update));
        co_await std::move(op);
    }

    LiveTranscriptLine line(std::uint32_t start, std::uint32_t end, std::string text, LiveLineKind kind) const {
        return {in_.track, start, end, std::move(text), kind == LiveLineKind::Final, in_.unix_now(), kind};
    }

    asio::awaitable<void> handle(LiveEvent event) {
        // Shifting comes first so that the quiet check, the echo pool, the file and the updates
        // all work on the same timeline.
        if (auto* e = std::get_if<LiveEvent::Interim>(&event.value)) shift(e->segment.start_ms, e->segment.end_ms);
        if (auto* e = std::get_if<LiveEvent::Final>(&event.value)) shift(e->segment.start_ms, e->segment.end_ms);
        if (auto* e = std::get_if<LiveEvent::PossibleMissedSpeech>(&event.value)) shift(e->start_ms, e->end_ms);
        logging::debug(kTarget, "live pipeline: consumer received {} {} event", track_name(), live_asr::variant_name(event));

        if (auto* e = std::get_if<LiveEvent::Interim>(&event.value)) {
            // Set before the suppression check, so a segment that is then dropped still counts as
            // produced.
            if (in_.tracker) in_.tracker->produced = true;
            auto& s = e->segment;
            if (suppressed(s)) co_return;
LiveUpdateKind kind{LiveUpdateKind::Interim{s.start_ms, s.end_ms, std::move(s.text), s.confidence}};
            auto op = send(std::move(kind));
            co_await std::move(op);
        } else if (auto* f = std::get_if<LiveEvent::Final>(&event.value)) {
            if (in_.tracker) in_.tracker->produced = true;
            auto& s = f->segment;
            if (suppressed(s)) {
                logging::debug(kTarget, "live: suppressed hallucination @{}ms: {}", s.start_ms, s.text);
                co_return;
            }
            if (in_.pool && in_.track == audio_engine::CaptureTrack::System) add_to_pool(*in_.pool, s);
            // Only final mic lines are compared with the pool, so an interim line can show text
            // whose final version is dropped.
            if (in_.pool && in_.track == audio_engine::CaptureTrack::Mic && pooled_echo(*in_.pool, s)) {
                logging::debug(kTarget, "live mic: suppressed pooled echo @{}ms: {}", s.start_ms, s.text);
                co_return;
            }
            std::string text = transcript::casing::fix_casing(in_.casing, s.text);
            // The file line takes a copy of the text, and this must precede the move into the
            // update below.
            append(in_.writer.get(), line(s.start_ms, s.end_ms, text, LiveLineKind::Final));
LiveUpdateKind kind{LiveUpdateKind::Final{s.start_ms, s.end_ms, std::move(text), s.confidence}};
            auto op = send(std::move(kind));
            co_await std::move(op);
        } else if (auto* m = std::get_if<LiveEvent::PossibleMissedSpeech>(&event.value)) {
            // The line has no text and is not marked final; it only records the span.
            append(in_.writer.get(), line(m->start_ms, m->end_ms, {}, LiveLineKind::PossibleMissedSpeech));
LiveUpdateKind kind{LiveUpdateKind::PossibleMissedSpeech{m->start_ms, m->end_ms}};
            auto op = send(std::move(kind));
            co_await std::move(op);
        } else if (std::holds_alternative<LiveEvent::FallingBehind>(event.value)) {
            // Falling behind sends no update and is only noted in the tracker.
            if (in_.tracker) in_.tracker->record_behind();
        } else if (auto* err = std::get_if<LiveEvent::Error>(&event.value)) {
            logging::warn(kTarget, "live transcribe error ({}): {}", track_name(), err->message);
LiveUpdateKind kind{LiveUpdateKind::Error{std::move(err->message)}};
            auto op = send(std::move(kind));
            co_await std::move(op);
        }
    }

    ConsumerInputs in_;
};

}  // namespace

void BehindTracker::record_behind() {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    if (!first_) first_ = now;
    last_ = now;
}

// True when at least 180 seconds have passed since the first report and the latest is under 60
// seconds old. With reports from 0 up to 190 s, a call at 190 s returns true, while one at 250 s
// clears the run and returns false.
bool BehindTracker::is_sustained() {
    using std::chrono::seconds;
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    if (!first_) return false;
    // The clock is read before the lock, so another thread may store a later last_ in between; the
    // first test covers that.
    if (now >= last_ && now - last_ >= seconds(60)) {
        first_.reset();
        return false;
    }
    return now >= *first_ && std::chrono::duration_cast<seconds>(now - *first_) >= seconds(180);
}

void BehindTracker::reset() {
    produced = false;
    std::lock_guard lock(mutex_);
    // last_ can stay, since it is read only while first_ is set and record_behind writes both.
    first_.reset();
}

std::optional<std::chrono::steady_clock::time_point> BehindTracker::first_behind() {
    std::lock_guard lock(mutex_);
    return first_;
}

// Tells whether fewer than three voiced levels fall within the span. Without history reaching back
// to its start the answer is false, so the segment is kept when there is no evidence.
bool span_is_quiet(LevelHistory& history, std::uint32_t start_ms, std::uint32_t end_ms) {
    std::lock_guard lock(history.mutex);
    if (history.entries.empty() || start_ms < history.entries.front().first) return false;
    int voiced = 0;
    for (const auto& [t, level] : history.entries) {
        // An entry counts as covering 100 ms from t. For a span of 1000 to 2000 ms, entries from
        // 901 to 2000 are looked at.
        if (t + 100 > start_ms && t <= end_ms && level >= kVoicedLevel) ++voiced;
    }
    return voiced < 3;
}

asio::awaitable<void> run_consumer(ConsumerInputs in) {
    // Lives in this coroutine's frame, so it outlasts run(), which works through its this pointer.
    Consumer consumer(std::move(in));
    auto running = consumer.run();
    co_await std::move(running);
}

}  // namespace recording::live_pipeline
