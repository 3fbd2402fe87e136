#include "tamsu_app/mcp_server.hpp"

#include <functional>
#include <memory>

#include "app_core/commands/workflow_engine/engine.hpp"
#include "app_core/mcp/tools.hpp"

namespace tamsu_app {
namespace {

namespace tools = app_core::mcp::tools;
using app_core::commands::workflow_engine::WorkflowEngineHandle;

// The application's tools with the workflow engine of the moment: the engine starts after the
// start-up reconcile, and an import made later must still wake it.
class AppTools : public app_core::mcp::protocol::ToolHost {
public:
    AppTools(tools::ToolContext base, std::function<std::shared_ptr<WorkflowEngineHandle>()> engine)
        : base_(std::move(base)), engine_(std::move(engine)) {}
    std::vector<tools::ToolDef> tool_catalogue() const override { return tools::tool_catalogue(*base_.app); }
    tools::ToolOutcome call_tool(std::string_view name, const nlohmann::json& args) const override {
        auto context = base_;
        context.engine = engine_();
        return tools::call_tool(context, name, args);
    }

private:
    tools::ToolContext base_;
    std::function<std::shared_ptr<WorkflowEngineHandle>()> engine_;
};

// Managed by the handle: the hook and the tools reach the application through it while it lives.
struct McpBinding {
    AppHandle* app;
};

}  // namespace

std::optional<app_core::mcp::server::McpApp> mcp_app(AppHandle& app) {
    auto state = app.state<app_core::state::AppState>();
    auto vault = app.state<app_core::state::VaultState>();
    auto handle = app.state<app_core::mcp::server::McpHandle>();
    if (!state || !vault || !handle) return std::nullopt;
    auto binding = app.state<McpBinding>();
    if (!binding) {
        binding = std::make_shared<McpBinding>(McpBinding{&app});
        app.manage(binding);
    }
    auto engine = [weak = std::weak_ptr<McpBinding>(binding)]() -> std::shared_ptr<WorkflowEngineHandle> {
        auto bound = weak.lock();
        return bound ? bound->app->state<WorkflowEngineHandle>() : nullptr;
    };
    auto host = std::make_shared<AppTools>(tools::ToolContext{state, vault, &app.bus(), nullptr, {}}, std::move(engine));
    return app_core::mcp::server::McpApp{state, vault, handle, std::move(host)};
}

}  // namespace tamsu_app
