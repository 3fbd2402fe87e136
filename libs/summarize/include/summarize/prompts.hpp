#pragma once
// The fixed texts of the summary engine (its system prompt and the built-in summary styles) and the
// user messages of the summary request and of the transcript polisher. User-supplied text goes into
// named fences whose closing tags it cannot write.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/prompt.hpp"
#include "summarize/inputs.hpp"

namespace summarize {

// The same for both output forms; 2419 bytes.
extern const std::string_view SUMMARY_SYSTEM_PROMPT;

// The six built-in styles, "builtin:tamsu" (the fallback, the only classic one) first.
std::vector<records::Prompt> builtin_presets();

// Every occurrence of `from` (not empty) replaced by `to`, left to right.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Every closing fence tag of the summary message replaced by its entity-escaped form.
std::string escape_fence_closers(std::string_view text);

// The user message of the summary request: metadata, style, tag guidance, notes and transcript,
// each in its own fence.
std::string build_summary_user_prompt(const SummaryInputs& inputs);

struct PolishSegment {
    std::string_view label;  // "Me" or "Them" in the finalize pipeline
    std::string_view text;
};

// The polisher's user message: the segments numbered from 0 inside a <segments> fence.
std::string build_polish_prompt(std::span<const PolishSegment> segments);

}  // namespace summarize
