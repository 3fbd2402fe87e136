#pragma once
// The program's MCP server: the managed McpHandle (registered empty before the set-up hook), the tools
// over the application's state, which start-up and every unlock reconcile (tamsu_app::wire_program).
#include <optional>

#include "app_core/mcp/server.hpp"
#include "tamsu_app/app_handle.hpp"

namespace tamsu_app {

// What the server's operations reach of APP; none when its state, vault or McpHandle is not managed.
std::optional<app_core::mcp::server::McpApp> mcp_app(AppHandle& app);

}  // namespace tamsu_app
