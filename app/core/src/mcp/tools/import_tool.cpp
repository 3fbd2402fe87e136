// import_session: the one tool that writes. The library creates the session; this announces it and
// hands it to the workflows that react to imported meetings.
#include "app_core/commands/import/import.hpp"
#include "app_core/commands/workflow_engine/engine.hpp"
#include "app_core/commands/workflow_engine/queue.hpp"
#include "app_core/sessions/workflow_snapshot.hpp"
#include "app_core/library_events.hpp"
#include "app_core/mcp/tools.hpp"
#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"

namespace app_core::mcp::tools {

namespace {

constexpr std::string_view LOG_TARGET = "app_core::mcp::tools";

// Queues the "imported" workflows of the new session. A session that cannot be snapshotted runs none,
// in silence; a queue that cannot be written is logged and the import still stands.
void dispatch_imported(const ToolContext& context, const std::string& session_id) {
    namespace wf = commands::workflow_engine;
    const auto& profile = context.app->profile_dir();
    auto snapshot = app_core::sessions::session_snapshot(profile, session_id);
    if (!snapshot) return;
    auto queued = wf::enqueue_runs(profile, records::WorkflowTrigger::imported, *snapshot);
    if (!queued) {
        logging::warn(LOG_TARGET, "workflow dispatch (imported {}): {}", session_id, queued.error().message());
        return;
    }
    if (*queued > 0 && context.engine) context.engine->notify();
}

}  // namespace

ToolOutcome import_tool(const ToolContext& context, const nlohmann::json& args) {
    auto request = jsonrec::read_ipc<commands::import::ImportSessionRequest>(args);
    if (!request) return ToolOutcome::failure("bad import_session arguments: " + request.error());
    auto id = commands::import::import_session(*context.app, *request);
    if (!id) return ToolOutcome::failure(id.error().message());
    library_events::emit_library_changed(*context.bus, library_events::LibraryChangeKind::Added, *id);
    dispatch_imported(context, *id);
    return ToolOutcome::success("imported session " + *id);
}

}  // namespace app_core::mcp::tools
