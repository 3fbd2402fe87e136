#pragma once
// The library search and question answering as named handlers of the command surface.
#include <string_view>
#include <vector>

#include "app_core/commands/common/registry.hpp"

namespace app_core::commands::search {

// While a question indexes sessions before it can retrieve: {"channel":N,"done":D,"total":T}, N the
// question's channel, D of the T listed meetings walked.
inline constexpr std::string_view QA_INDEXING_EVENT = "qa:indexing";

// search_sessions: `req` read as SearchRequest, the hits in the search's order.
// qa_ask_stream: `req` read as QaAskRequest, then `onToken`, the caller's channel, which is required;
// the pieces go there and the end frame leaves before the answer.
std::vector<Command> search_commands();

}  // namespace app_core::commands::search
