#pragma once
// The Markdown of an accepted summary in both output forms, and the `SessionSummary` that carries
// it. Texts go in as they are (no Markdown escaping): the Markdown is model-made text and is shown
// without raw HTML.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/summary.hpp"
#include "summarize/model.hpp"

namespace summarize {

std::string render_classic_markdown(const model::SummaryStructured& summary, const std::optional<std::string>& title);
std::string render_sectioned_markdown(const model::SectionedSummary& summary, const std::optional<std::string>& title);
// Appends the "## Action items" block; nothing for an empty list.
void render_action_items(const std::vector<model::ActionItem>& items, std::string& out);

// schema_version 1, user_edited false, the rest as given.
records::SessionSummary assemble_session_summary(std::string_view session_id, std::string_view provider, std::string_view model,
                                                 std::int64_t generated_at_unix_seconds, std::string_view source_inputs_hash,
                                                 const model::SummaryStructured& structured, std::string_view markdown);

}  // namespace summarize
