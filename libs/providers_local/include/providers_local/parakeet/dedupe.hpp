#pragma once
// The commit filter that both Parakeet engines apply to each decode's words.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "providers_local/streaming/timed_word.hpp"

namespace providers_local::parakeet::realtime {

struct EmittedWordState {
    std::optional<std::string> last_text;
    std::int64_t last_start_ms = 0;
    std::int64_t last_end_ms = 0;
    std::int64_t emitted_end_ms = 0;
};

// Keeps, in order, the words ending by the horizon whose midpoint lies after what was already
// emitted and that do not repeat the last kept word within 300 ms of its end.
std::vector<streaming::TimedWord> dedupe_emitted_words(EmittedWordState& state,
                                                      std::span<const streaming::TimedWord> words,
                                                      std::int64_t horizon_ms);

// Letters, digits and apostrophes of the text, lower-cased.
std::string dedupe_key(std::string_view text);

}  // namespace providers_local::parakeet::realtime
