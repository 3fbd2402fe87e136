#pragma once
// Turning committed words into transcript segments.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "providers_local/streaming/timed_word.hpp"

namespace providers_local::streaming::emit {

// The words' trimmed texts joined with single spaces, from the first start to the last end;
// nothing for no words.
std::optional<TimedWord> join_words(std::span<const TimedWord> words);

// Consecutive runs covering the words in order; a run begins where a word starts at least `gap_ms`
// after the previous word's end.
std::vector<std::span<const TimedWord>> split_words_on_pauses(std::span<const TimedWord> words, std::int64_t gap_ms);

}  // namespace providers_local::streaming::emit
