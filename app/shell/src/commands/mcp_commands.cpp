// The settings page's MCP commands: the server's status, applying this machine's MCP settings, a new
// bearer token and whether a port is free. The token leaves the back end only in these answers.
#include "app_core/commands/mcp/mcp.hpp"
#include "commands/call.hpp"
#include "tamsu_app/mcp_server.hpp"

namespace tamsu_app::commands {
namespace {

namespace mcp = app_core::commands::mcp;
using app_core::mcp::server::McpHandle;

// What the server's operations reach, or the rejection of the first managed state missing.
std::expected<app_core::mcp::server::McpApp, nlohmann::json> server_of(Call& call) {
    if (auto state = call.app_state(); !state) return std::unexpected(state.error());
    if (auto vault = call.need<app_core::state::VaultState>("vault", "app_core::state::VaultState"); !vault)
        return std::unexpected(vault.error());
    if (auto handle = call.need<McpHandle>("mcp", "app_core::mcp::server::McpHandle"); !handle) return std::unexpected(handle.error());
    auto server = mcp_app(call.app);
    if (!server) return std::unexpected(call.not_managed("mcp", "app_core::mcp::server::McpHandle"));
    return std::move(*server);
}

template <mcp::Result<records::McpStatus> (*Op)(const mcp::McpApp&)>
Outcome<records::McpStatus> with_server(Call& call) {
    auto server = server_of(call);
    if (!server) return std::unexpected(server.error());
    auto status = Op(*server);
    if (!status) return failure(status.error());
    return std::move(*status);
}

}  // namespace

Outcome<records::McpStatus> mcp_status(Call& call) { return with_server<mcp::mcp_status>(call); }
Outcome<records::McpStatus> mcp_apply(Call& call) { return with_server<mcp::mcp_apply>(call); }
Outcome<records::McpStatus> mcp_regenerate_token(Call& call) { return with_server<mcp::mcp_regenerate_token>(call); }

Outcome<bool> mcp_port_available(Call& call, const PortArgs& args) {
    auto handle = call.need<McpHandle>("mcp", "app_core::mcp::server::McpHandle");
    if (!handle) return std::unexpected(handle.error());
    return app_core::mcp::server::port_available(**handle, args.value);
}

}  // namespace tamsu_app::commands
