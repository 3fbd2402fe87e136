#pragma once
// Turning committed words into transcript segments and live events.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "live_asr/engine.hpp"
#include "providers_local/streaming/timed_word.hpp"
#include "providers_local/streaming/vad.hpp"
#include "records/transcript.hpp"

namespace providers_local::streaming::emit {

inline constexpr std::int64_t PAUSE_MS = 2000;

// Each sample times 2^-15.
std::vector<float> samples_to_f32(std::vector<std::int16_t> samples);

// The words' trimmed texts joined with single spaces, from the first start to the last end;
// nothing for no words.
std::optional<TimedWord> join_words(std::span<const TimedWord> words);

// Consecutive runs covering the words in order; a run begins where a word starts at least `gap_ms`
// after the previous word's end.
std::vector<std::span<const TimedWord>> split_words_on_pauses(std::span<const TimedWord> words, std::int64_t gap_ms);

// The masked text of `words` from the first start to the last end, times raised to 0; none for no words.
std::optional<records::Segment> words_segment(std::span<const TimedWord> words);
// One segment per run of words between pauses of 2 s.
std::vector<records::Segment> words_to_segments(std::span<const TimedWord> words);

// Sends each segment of the committed words as Final (waiting for room; a closed channel is ignored)
// and appends it to `finals`.
asio::awaitable<void> emit_finals(std::span<const TimedWord> committed, const live_asr::EventSender& events,
                                  std::vector<records::Segment>& finals);

// When the gate hears speech in the last 1.5 s of a window that decoded to nothing, sends
// PossibleMissedSpeech over the whole window. The detection runs on a blocking job.
asio::awaitable<void> mark_faint_audio(std::span<const float> window, std::shared_ptr<vad::SharedVad> gate,
                                       std::int64_t window_start_ms, std::uint32_t window_ms,
                                       const live_asr::EventSender& events);

}  // namespace providers_local::streaming::emit
