// The five workflow commands: thin wrappers over the workflow store, queue and history. None of them
// sends an event; the engine that runs the queue is reached only through the hand-off.
#include "app_core/commands/workflows/commands.hpp"

#include "app_core/commands/common/listing.hpp"
#include "app_core/commands/workflow_engine/history.hpp"
#include "app_core/commands/workflow_engine/queue.hpp"
#include "app_core/commands/workflow_engine/store.hpp"

namespace app_core::commands::workflows {
namespace {

namespace wf = workflow_engine;
using nlohmann::json;

Answer workflows_list(Context& ctx, const json&) {
    auto file = wf::load_workflows(ctx.app.profile_dir());
    if (!file) return error_answer(file.error());
    return listing_answer(std::move(file->workflows));
}

Answer workflow_upsert(Context& ctx, const json& args) {
    auto req = required_arg<records::Workflow>("workflow_upsert", args, "req");
    if (!req) return std::unexpected(req.error());
    return record_answer(wf::upsert_workflow(ctx.app.profile_dir(), std::move(*req)));
}

Answer workflow_delete(Context& ctx, const json& args) {
    auto id = required_arg<std::string>("workflow_delete", args, "id");
    if (!id) return std::unexpected(id.error());
    return null_or_error(wf::delete_workflow(ctx.app.profile_dir(), *id));
}

Answer workflow_queue_state(Context& ctx, const json&) {
    auto queue = wf::load_queue(ctx.app.profile_dir());
    if (!queue) return error_answer(queue.error());
    return listing_answer(std::move(queue->runs));
}

Answer workflow_history_read(Context& ctx, const json& args) {
    auto page = history_page("workflow_history_read", args, wf::HISTORY_PAGE_MAX);
    if (!page) return std::unexpected(page.error());
    return listing_answer(wf::read_history(ctx.app.profile_dir(), page->limit, page->skip));
}

}  // namespace

std::vector<Command> workflow_commands() {
    return {{"workflows_list", workflows_list},
            {"workflow_upsert", workflow_upsert},
            {"workflow_delete", workflow_delete},
            {"workflow_queue_state", workflow_queue_state},
            {"workflow_history_read", workflow_history_read}};
}

}  // namespace app_core::commands::workflows
