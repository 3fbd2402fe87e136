#pragma once
// The bodies of the four MCP commands of the settings page, over the server's lifecycle.
#include <cstdint>

#include "app_core/mcp/server.hpp"

namespace app_core::commands::mcp {

using app_core::mcp::server::McpApp;
using app_core::mcp::server::Result;

// Reconciles the server with this machine's settings, then answers the status.
Result<records::McpStatus> mcp_apply(const McpApp& mcp);
Result<records::McpStatus> mcp_status(const McpApp& mcp);
bool mcp_port_available(const McpApp& mcp, std::uint16_t port);
Result<records::McpStatus> mcp_regenerate_token(const McpApp& mcp);

}  // namespace app_core::commands::mcp
