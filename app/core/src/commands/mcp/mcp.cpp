/*
 * Passes the MCP commands on to the server functions; only applying takes two steps.
 */
#include "app_core/commands/mcp/mcp.hpp"

namespace app_core::commands::mcp {

namespace server = app_core::mcp::server;

Result<records::McpStatus> mcp_apply(const McpApp& mcp) {
    // Reconciled before the status is read, so the answer describes the server afterwards; a
    // failure returns its error instead of a status.
    if (auto reconciled = server::reconcile_mcp_server(mcp); !reconciled) return std::unexpected(reconciled.error());
    return server::mcp_status(mcp);
}

Result<records::McpStatus> mcp_status(const McpApp& mcp) { return server::mcp_status(mcp); }

bool mcp_port_available(const McpApp& mcp, std::uint16_t port) { return server::port_available(*mcp.handle, port); }

Result<records::McpStatus> mcp_regenerate_token(const McpApp& mcp) { return server::regenerate_token(mcp); }

}  // namespace app_core::commands::mcp
