#pragma once
// The structured summary calls: the engine's system prompt, a user message, the tool "emit_summary"
// and the JSON schema of the output form; the tool input read leniently into its record.
#include <nlohmann/json.hpp>

#include <expected>
#include <string_view>

#include "summarize/chat.hpp"
#include "summarize/model.hpp"

namespace summarize {

inline constexpr std::string_view SUMMARY_TOOL = "emit_summary";

// The schemas of the two output forms (no length or count bounds: the size rules are checked after).
nlohmann::json classic_schema();
nlohmann::json sectioned_schema();

// A send error passes through unchanged; a tool input that does not read is the `Parse` error
// "tool input: {}".
std::expected<model::SummaryStructured, chat::ChatError> request_classic(const chat::ChatBackend& backend, std::string_view user,
                                                                         std::string_view tool_name, const nlohmann::json& schema);
std::expected<model::SectionedSummary, chat::ChatError> request_sectioned(const chat::ChatBackend& backend, std::string_view user,
                                                                          std::string_view tool_name, const nlohmann::json& schema);

}  // namespace summarize
