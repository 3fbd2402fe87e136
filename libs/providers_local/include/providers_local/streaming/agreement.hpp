#pragma once
// From decoded segments to window-relative words, and the agreement of two hypotheses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "providers_local/streaming/timed_word.hpp"
#include "providers_local/whisper_engine.hpp"

namespace providers_local::streaming::agreement {

// Each start clamped to [0, window], each end to [start, window].
std::vector<DecodedSegment> clamp_segments(std::vector<DecodedSegment> segments, std::uint64_t window_ms);
// Each segment's words (CJK script dropped) spread evenly over its span; the last ends at its end.
std::vector<TimedWord> segments_to_words(const std::vector<DecodedSegment>& segments);
// Hiragana, katakana, CJK ideographs and Hangul syllables removed.
std::string strip_cjk(std::string_view text);
// Leading positions whose trimmed, lower-cased texts are equal.
std::size_t agreed_prefix_len(const std::vector<TimedWord>& a, const std::vector<TimedWord>& b);

}  // namespace providers_local::streaming::agreement
