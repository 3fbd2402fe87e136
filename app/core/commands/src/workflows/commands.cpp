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

Answer workflows_list(Context& ctx) {
    auto file = wf::load_workflows(ctx.app.profile_dir());
    if (!file) return error_answer(file.error());
    return listing_answer(std::move(file->workflows));
}

Answer workflow_upsert(Context& ctx, ReqArgs<records::Workflow>& args) {
    return record_answer(wf::upsert_workflow(ctx.app.profile_dir(), std::move(args.req)));
}

Answer workflow_delete(Context& ctx, const IdArgs& args) { return null_or_error(wf::delete_workflow(ctx.app.profile_dir(), args.id)); }

Answer workflow_queue_state(Context& ctx) {
    auto queue = wf::load_queue(ctx.app.profile_dir());
    if (!queue) return error_answer(queue.error());
    return listing_answer(std::move(queue->runs));
}

Answer workflow_history_read(Context& ctx, const HistoryPageArgs& args) {
    const HistoryPage page = history_page(args, wf::HISTORY_PAGE_MAX);
    return listing_answer(wf::read_history(ctx.app.profile_dir(), page.limit, page.skip));
}

}  // namespace

std::vector<Command> workflow_commands() {
    return {{"workflows_list", no_args(workflows_list)},
            {"workflow_upsert", with_args<ReqArgs<records::Workflow>>(workflow_upsert)},
            {"workflow_delete", with_args<IdArgs>(workflow_delete)},
            {"workflow_queue_state", no_args(workflow_queue_state)},
            {"workflow_history_read", with_args<HistoryPageArgs>(workflow_history_read)}};
}

}  // namespace app_core::commands::workflows
