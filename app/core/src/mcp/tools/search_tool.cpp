#include "search_tool.hpp"

namespace app_core::mcp::tools {

ToolOutcome search_meetings(const ToolContext&, const nlohmann::json&) {
    return ToolOutcome::failure("search is not available yet");
}

}  // namespace app_core::mcp::tools
