#pragma once
// The application's side of the MCP server: the tool catalogue, the tool calls and the import tool,
// over the state the tools reach. Nothing here is cached; every call reads the settings and the vault
// state afresh, so a change of either applies to the next request.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app_core/commands/qa/qa.hpp"
#include "app_core/commands/workflow_engine/engine.hpp"
#include "app_core/events.hpp"
#include "app_core/mcp/protocol.hpp"
#include "app_core/state.hpp"


namespace app_core::mcp::tools {

using protocol::ToolDef;
using protocol::ToolOutcome;

// The library's retrieval as search_meetings calls it.
using RetrieveExcerpts = std::function<std::expected<commands::qa::RetrievalResult, error::AppError>(
    const state::AppState& app, std::string_view query, std::uint32_t top_k)>;

// What the tools reach. `app`, `vault` and `bus` are required; `engine` is null when the application
// manages no workflow engine (queued runs then wait for its next start); `retrieve` left empty is
// commands::qa::retrieve_excerpts (tests put a stand-in there).
struct ToolContext {
    std::shared_ptr<const state::AppState> app;
    std::shared_ptr<const state::VaultState> vault;
    events::EventBus* bus = nullptr;
    std::shared_ptr<commands::workflow_engine::WorkflowEngineHandle> engine = nullptr;
    RetrieveExcerpts retrieve = {};
};

// The ToolHost the JSON-RPC layer is handed; safe to use from several threads at once.
std::shared_ptr<const protocol::ToolHost> make_app_tool_host(ToolContext context);

// The five read tools, then "import_session" while this machine's mcp_allow_write is true.
std::vector<ToolDef> tool_catalogue(const state::AppState& app);

// Runs one tool by name: the vault check first, whatever the name, then the tool.
ToolOutcome call_tool(const ToolContext& context, std::string_view name, const nlohmann::json& args);

// The body of "import_session", after the vault and write checks: imports, announces the session,
// queues the "imported" workflows and wakes the engine when any was queued.
ToolOutcome import_tool(const ToolContext& context, const nlohmann::json& args);

}  // namespace app_core::mcp::tools
