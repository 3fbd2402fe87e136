#pragma once
// The library search and question answering as named handlers of the command surface.
#include <vector>

#include "app_core/commands/registry.hpp"

namespace app_core::commands::search {

// search_sessions: `req` read as SearchRequest, the hits in the search's order.
// qa_ask_stream: `req` read as QaAskRequest, then `onToken`, the caller's channel, which is required;
// the pieces go there and the end frame leaves before the answer.
std::vector<Command> search_commands();

}  // namespace app_core::commands::search
