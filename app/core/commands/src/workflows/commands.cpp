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

// A load error is passed on, so an unreadable file is not shown as an empty list.
Reply<std::vector<records::Workflow>> workflows_list(Context& ctx) {
    auto file = wf::load_workflows(ctx.app.profile_dir());
    if (!file) return std::unexpected(file.error());
    return std::move(file->workflows);
}

// The reply is the workflow as saved, which is how the caller learns the id and creation time
// given to a new one.
Reply<records::Workflow> workflow_upsert(Context& ctx, ReqArgs<records::Workflow>& args) {
    return wf::upsert_workflow(ctx.app.profile_dir(), std::move(args.req));
}

// Edits only the workflows file: runs already queued for the deleted workflow stay in the queue.
Reply<void> workflow_delete(Context& ctx, const IdArgs& args) { return wf::delete_workflow(ctx.app.profile_dir(), args.id); }

// Reads the queue file without the queue lock, so it shows the last saved state. A run that was
// popped but not yet removed is still listed.
Reply<std::vector<records::QueuedRun>> workflow_queue_state(Context& ctx) {
    auto queue = wf::load_queue(ctx.app.profile_dir());
    if (!queue) return std::unexpected(queue.error());
    return std::move(queue->runs);
}

Reply<std::vector<records::WorkflowRunRecord>> workflow_history_read(Context& ctx, const HistoryPageArgs& args) {
    // The limit and skip come from history_page, not straight from the request.
    const HistoryPage page = history_page(args, wf::HISTORY_PAGE_MAX);
    return wf::read_history(ctx.app.profile_dir(), page.limit, page.skip);
}

}  // namespace

// The wrapper must fit the handler: no_args for those taking only the context, with_args with the
// argument type for the rest.
std::vector<Command> workflow_commands() {
    return {{"workflows_list", no_args(workflows_list)},
            {"workflow_upsert", with_args<ReqArgs<records::Workflow>>(workflow_upsert)},
            {"workflow_delete", with_args<IdArgs>(workflow_delete)},
            {"workflow_queue_state", no_args(workflow_queue_state)},
            {"workflow_history_read", with_args<HistoryPageArgs>(workflow_history_read)}};
}

}  // namespace app_core::commands::workflows
