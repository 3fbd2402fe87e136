// The summary and analysis commands as named handlers of the command surface. The two that wait for
// a provider run their work on a thread of their own.
#include "app_core/commands/summary/summary.hpp"

#include "app_core/commands/common/blocking_task.hpp"
#include "app_core/library_events.hpp"

namespace app_core::commands::summary {
namespace {


// Each field ties the name used in the command's arguments to a member. The prompt id is optional,
// and without one the choice is left to prompts::resolve_summary_prompt.
struct RegenerateArgs {
    std::string session_id;
    std::optional<std::string> prompt_id;
    static constexpr auto arg_fields = std::make_tuple(jsonrec::field("sessionId", &RegenerateArgs::session_id),
                                                       jsonrec::field("promptId", &RegenerateArgs::prompt_id));
};
// Unlike in RegenerateArgs the prompt id is a plain string, because a stored analysis is looked up
// by session and prompt together.
struct AnalysisLoadArgs {
    std::string session_id;
    std::string prompt_id;
    static constexpr auto arg_fields = std::make_tuple(jsonrec::field("sessionId", &AnalysisLoadArgs::session_id),
                                                       jsonrec::field("promptId", &AnalysisLoadArgs::prompt_id));
};

// A failed regeneration answers Provider with the failure's own message, whatever its kind.
AppError as_provider(const AppError& e) {
    // An error that is already Provider passes through untouched. For the rest the detail is
    // preferred, and the full message is used only when the detail is empty, so the reply does not
    // lose its text.
    if (e.kind() == error::ErrorKind::Provider) return e;
    return AppError::provider(e.detail().empty() ? e.message() : e.detail());
}

// Tells listeners on the bus that this session was updated. The handlers call it only after the
// new summary is stored, so a listener that reloads finds the new text.
void changed(Context& ctx, const std::string& session_id) {
    library_events::emit_library_changed(ctx.bus, library_events::LibraryChangeKind::Updated, session_id);
}

}  // namespace

// Pairs each command name with a handler that unpacks the arguments and calls the matching
// operation. Only the two handlers that replace a summary announce a change; storing an analysis
// does not.
std::vector<Command> summary_commands() {
    std::vector<Command> t;
    t.push_back({"summary_load", with_args<SessionArgs>([](Context& ctx, const SessionArgs& a) -> Reply<std::optional<records::SessionSummary>> {
                     return load_summary(ctx.app, a.session_id);
                 })});
    t.push_back({"summary_save_edit", with_args<SessionMarkdownArgs>([](Context& ctx, const SessionMarkdownArgs& a) -> Reply<void> {
                     auto saved = save_summary_edit(ctx.app, a.session_id, a.markdown);
                     if (saved) changed(ctx, a.session_id);
                     return saved;
                 })});
    t.push_back({"summary_regenerate", with_args<RegenerateArgs>([](Context& ctx, const RegenerateArgs& a) -> Reply<records::SessionSummary> {
                     // The work captures the context and arguments by reference, which holds only
                     // because the handler waits for the task to finish before it returns.
                     auto ran = run_blocking_task("tamsu-summary", [&] { return regenerate_task(ctx.app, ctx.vault, a.session_id, a.prompt_id); });
                     // There are two layers of failure. The outer one means the task itself did
                     // not complete, for example because it threw; the inner one is the error of
                     // the regeneration.
                     if (!ran)
                         return std::unexpected(AppError::provider(ran.error().threw ? "os thread panicked"
                                                                                     : "blocking-pool join error: " + ran.error().text));
                     if (!*ran) return std::unexpected(as_provider(ran->error()));
                     changed(ctx, a.session_id);
                     return std::move(*ran);
                 })});
    t.push_back({"summary_provider_status",
                 no_args([](Context& ctx) -> Reply<ProviderStatus> { return provider_status(ctx.app, ctx.vault); })});
    t.push_back({"run_analysis", with_args<ReqArgs<RunAnalysisRequest>>([](Context& ctx, const ReqArgs<RunAnalysisRequest>& a) -> Reply<records::AnalysisResult> {
                     auto ran = run_blocking_task("tamsu-analysis", [&] { return run_analysis(ctx.app, ctx.vault, a.req); });
                     // A task that does not complete is a Config error here, not a Provider one.
                     // The error of run_analysis itself is returned with its kind unchanged, so a
                     // locked vault still reads as a locked vault.
                     if (!ran) return std::unexpected(AppError::config("analysis task failed: " + ran.error().text));
                     return std::move(*ran);
                 })});
    t.push_back({"analysis_load", with_args<AnalysisLoadArgs>([](Context& ctx, const AnalysisLoadArgs& a) -> Reply<std::optional<records::AnalysisResult>> {
                     return load_analyses(ctx.app, a.session_id, a.prompt_id);
                 })});
    return t;
}

}  // namespace app_core::commands::summary
