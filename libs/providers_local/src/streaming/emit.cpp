/*
 * Turns timed words into transcript segments and sends them as events. Committed words are split
 * at pauses, each run is joined into one masked segment, and each segment is sent as a final and
 * then added to the caller's list. A separate path asks the voice detector about a window and
 * reports speech that may have been missed.
 */
#include "providers_local/streaming/emit.hpp"

#include <algorithm>

#include "live_asr/blocking.hpp"
#include "text/unicode.hpp"
#include "transcript/text.hpp"

namespace providers_local::streaming::emit {
namespace {

std::uint32_t clamp_ms(std::int64_t ms) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0))); }

}  // namespace

std::vector<float> samples_to_f32(std::vector<std::int16_t> samples) {
    std::vector<float> out(samples.size());
    // Scales 16-bit samples into -1.0 up to just under 1.0: -32768 gives -1.0 and 16384 gives 0.5.
    for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) * (1.0f / 32768.0f);
    return out;
}

std::optional<TimedWord> join_words(std::span<const TimedWord> words) {
    if (words.empty()) return std::nullopt;
    // The times come from the first and last word, so the words must already be in time order.
    TimedWord out{{}, words.front().start_ms, words.back().end_ms};
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out.text += ' ';
        out.text += text::trim_white_space(words[i].text);
    }
    return out;
}

// The returned spans point into the caller's words and must not outlive them.
std::vector<std::span<const TimedWord>> split_words_on_pauses(std::span<const TimedWord> words, std::int64_t gap_ms) {
    std::vector<std::span<const TimedWord>> runs;
    std::size_t begin = 0;
    // Running one step past the last word closes the final run. With a gap of 500, a word ending
    // at 1000 is split from one starting at 1500, but not from one starting at 1499.
    for (std::size_t i = 1; i <= words.size(); ++i)
        if (i == words.size() || words[i].start_ms - words[i - 1].end_ms >= gap_ms) {
            if (i > begin) runs.push_back(words.subspan(begin, i - begin));
            begin = i;
        }
    return runs;
}

}  // namespace providers_local::streaming::emit

namespace providers_local::streaming::emit {

std::optional<records::Segment> words_segment(std::span<const TimedWord> words) {
    auto joined = join_words(words);
    if (!joined) return std::nullopt;
    return records::Segment{clamp_ms(joined->start_ms), clamp_ms(joined->end_ms), transcript::profanity::mask_text(joined->text),
                            std::nullopt, std::nullopt};
}

std::vector<records::Segment> words_to_segments(std::span<const TimedWord> words) {
    std::vector<records::Segment> out;
    for (auto run : split_words_on_pauses(words, PAUSE_MS))
        if (auto seg = words_segment(run)) out.push_back(std::move(*seg));
    return out;
}

asio::awaitable<void> emit_finals(std::span<const TimedWord> committed, const live_asr::EventSender& events,
                                  std::vector<records::Segment>& finals) {
    for (auto& seg : words_to_segments(committed)) {
        // The event gets a copy, because the segment itself is moved into finals after the send.
        auto sending = events.send(live_asr::LiveEvent{live_asr::LiveEvent::Final{seg}});
        co_await std::move(sending);
        finals.push_back(std::move(seg));
    }
}

asio::awaitable<void> mark_faint_audio(std::span<const float> window, std::shared_ptr<vad::SharedVad> gate,
                                       std::int64_t window_start_ms, std::uint32_t window_ms,
                                       const live_asr::EventSender& events) {
    if (!gate) co_return;
    // Takes the newest SPAN_SAMPLES samples, or the whole window if it is shorter; the offset test
    // keeps the unsigned subtraction from wrapping.
    const auto tail = window.subspan(window.size() > vad::SPAN_SAMPLES ? window.size() - vad::SPAN_SAMPLES : 0);
    // The job owns its copy of the samples and a share of the gate, so it does not depend on the
    // caller's buffer.
    auto job = live_asr::run_blocking_job<vad::Speech>(
        [gate, buffer = std::vector<float>(tail.begin(), tail.end())] { return gate->detect_speech(buffer); });
    live_asr::JobResult<vad::Speech> speech = co_await std::move(job);
    // A failed detector job is treated like "no speech" and reports nothing.
    if (!speech || *speech != vad::Speech::Yes) co_return;
    const std::uint32_t start = clamp_ms(window_start_ms);
    // The event covers the whole window, although just its tail was examined.
    auto sending = events.send(live_asr::LiveEvent{live_asr::LiveEvent::PossibleMissedSpeech{start, start + window_ms}});
    co_await std::move(sending);
}

}  // namespace providers_local::streaming::emit
