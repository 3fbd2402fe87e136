#pragma once
// The transcript polisher: one structured call cleans one batch of speech segments (punctuation,
// casing, clear mis-hearings, filler repeats, spoken secrets) and always answers one string per
// input segment, never merging, splitting or reordering them. Holds no state; one backend may serve
// several polishers at once.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "summarize/chat.hpp"
#include "summarize/prompts.hpp"

namespace summarize::polish {

inline constexpr std::string_view POLISH_TOOL = "emit_polished";
// Nineteen lines, no line feed after the last; 1705 bytes.
extern const std::string_view POLISH_SYSTEM_PROMPT;

// An object with the one required array `cleaned` of exactly n strings.
nlohmann::json polish_schema(std::size_t n);

// One answered string as the segment's text: trimmed, without a leading "[N]" index and without the
// segment's label repeated in front of it ("Me:", "(me) -", "[Me] —"). Empty when nothing is left.
std::string strip_echoed_prefix(std::string_view answer, std::string_view label);

// No segments: no call. A send error passes through unchanged; a value without a `cleaned` array is
// the `Parse` error "polish: missing `cleaned` array". Missing, non-string or empty entries fall back
// to the segment's own text, entries beyond the input are ignored.
std::expected<std::vector<std::string>, chat::ChatError> polish_segments(const chat::ChatBackend& backend,
                                                                         std::span<const PolishSegment> segments);

}  // namespace summarize::polish
