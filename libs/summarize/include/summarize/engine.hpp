#pragma once
// The structured summary request: one meeting's inputs to a finished `SessionSummary` through at
// most three model calls (the first, one re-prompt when the reply does not fit the schema, one when
// it breaks the size rules). Holds no state and writes nothing.
#include <cstdint>
#include <expected>
#include <string_view>

#include "records/summary.hpp"
#include "summarize/chat.hpp"
#include "summarize/inputs.hpp"

namespace summarize {

// The instruction put into the schema re-prompt, by client family. The OpenAI one also serves the
// custom analyses.
inline constexpr std::string_view OPENAI_INSTRUCTION =
    "Respond with a single JSON object only \u2014 every list field must be a JSON array, with no XML/HTML tags inside the values.";
inline constexpr std::string_view ANTHROPIC_INSTRUCTION =
    "Emit ONLY the structured object the tool expects \u2014 every list field must be a JSON array, with no XML/HTML tags inside the values.";

std::expected<records::SessionSummary, chat::ChatError> summarize_structured(const chat::ChatBackend& backend, std::string_view provider,
                                                                             std::string_view model, const SummaryInputs& inputs,
                                                                             std::uint64_t generated_at_unix_seconds,
                                                                             std::string_view instruction);

}  // namespace summarize
