// The five integration commands. The spawned three already run on a blocking task of the command
// runtime; their work is guarded here so that a failure inside it answers the command's own join text.
// No answer carries a token or a header value: destinations are answered as views.
#include "app_core/commands/integrations/commands.hpp"

#include <exception>

#include "app_core/commands/common/listing.hpp"
#include "app_core/commands/integrations/history.hpp"
#include "app_core/commands/integrations/push.hpp"
#include "app_core/commands/integrations/records.hpp"

namespace app_core::commands::integrations {
namespace {

// WORK's result; an exception out of it becomes KIND "<prefix><what it threw>".
template <class F>
auto guarded(error::ErrorKind kind, std::string_view prefix, F&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& e) {
        return std::unexpected(AppError::of(kind, std::string(prefix) + e.what()));
    } catch (...) {
        return std::unexpected(AppError::of(kind, std::string(prefix) + "unknown exception"));
    }
}

constexpr std::string_view TASK_FAILED = "integrations task failed: ";
constexpr std::string_view PUSH_JOIN_FAILED = "blocking-pool join error: ";

Reply<std::vector<records::IntegrationView>> list_integrations_cmd(Context& ctx) { return list_integrations(ctx.vault); }

Reply<std::vector<records::HistoryEntry>> integration_history_cmd(Context& ctx, const HistoryPageArgs& args) {
    const HistoryPage page = history_page(args, HISTORY_PAGE_MAX);
    return read_history(ctx.app, page.limit, page.skip);
}

Reply<records::IntegrationView> upsert_integration_cmd(Context& ctx, const ReqArgs<UpsertIntegration>& args) {
    return guarded(error::ErrorKind::Config, TASK_FAILED, [&] { return upsert_integration(ctx.app, ctx.vault, args.req); });
}

Reply<void> delete_integration_cmd(Context& ctx, const IdArgs& args) {
    return guarded(error::ErrorKind::Config, TASK_FAILED, [&] { return delete_integration(ctx.app, ctx.vault, args.id); });
}

struct PushArgs {
    std::string session_id;
    std::string integration_id;
    static constexpr auto arg_fields = std::make_tuple(jsonrec::field("sessionId", &PushArgs::session_id),
                                                       jsonrec::field("integrationId", &PushArgs::integration_id));
};

// The push runs on a thread of its own (integration_push); this task waits for it.
Reply<void> integration_push_cmd(Context& ctx, const PushArgs& args) {
    return guarded(error::ErrorKind::Provider, PUSH_JOIN_FAILED,
                   [&] { return integration_push(ctx.app, ctx.vault, args.session_id, args.integration_id); });
}

}  // namespace

std::vector<Command> integration_commands() {
    return {{"list_integrations", no_args(list_integrations_cmd)},
            {"integration_history", with_args<HistoryPageArgs>(integration_history_cmd)},
            {"upsert_integration", with_args<ReqArgs<UpsertIntegration>>(upsert_integration_cmd)},
            {"delete_integration", with_args<IdArgs>(delete_integration_cmd)},
            {"integration_push", with_args<PushArgs>(integration_push_cmd)}};
}

}  // namespace app_core::commands::integrations
