#pragma once
// search_meetings: the library's retrieval asked for at most 25 excerpts, answered as indented JSON.
#include <nlohmann/json.hpp>

#include "app_core/mcp/tools.hpp"

namespace app_core::mcp::tools {

ToolOutcome search_meetings(const ToolContext& context, const nlohmann::json& args);

}  // namespace app_core::mcp::tools
