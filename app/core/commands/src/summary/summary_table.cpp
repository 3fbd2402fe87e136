// The summary and analysis commands as named handlers of the command surface. The two that wait for
// a provider run their work on a thread of their own.
#include "app_core/commands/summary/summary.hpp"

#include "app_core/commands/common/blocking_task.hpp"
#include "app_core/commands/common/record_answer.hpp"
#include "app_core/library_events.hpp"

namespace app_core::commands::summary {
namespace {

using nlohmann::ordered_json;

template <class T>
Answer optional_record_answer(const std::expected<std::optional<T>, AppError>& r) {
    if (!r) return error_answer(r.error());
    if (!*r) return Value(ordered_json(nullptr));
    return record_answer(**r);
}

// An optional text argument: absent and null both mean none.
std::expected<std::optional<std::string>, nlohmann::json> optional_text(std::string_view command, const nlohmann::json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || args[key].is_null()) return std::nullopt;
    auto value = required_arg<std::string>(command, args, key);
    if (!value) return std::unexpected(value.error());
    return std::move(*value);
}

// A failed regeneration answers Provider with the failure's own message, whatever its kind.
AppError as_provider(const AppError& e) {
    if (e.kind() == error::ErrorKind::Provider) return e;
    return AppError::provider(e.detail().empty() ? e.message() : e.detail());
}

void changed(Context& ctx, const std::string& session_id) {
    library_events::emit_library_changed(ctx.bus, library_events::LibraryChangeKind::Updated, session_id);
}

}  // namespace

std::vector<Command> summary_commands() {
    std::vector<Command> t;
    t.push_back({"summary_load", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto id = required_arg<std::string>("summary_load", args, "sessionId");
                     if (!id) return std::unexpected(id.error());
                     return optional_record_answer(load_summary(ctx.app, *id));
                 }});
    t.push_back({"summary_save_edit", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto id = required_arg<std::string>("summary_save_edit", args, "sessionId");
                     if (!id) return std::unexpected(id.error());
                     auto markdown = required_arg<std::string>("summary_save_edit", args, "markdown");
                     if (!markdown) return std::unexpected(markdown.error());
                     if (auto saved = save_summary_edit(ctx.app, *id, *markdown); !saved) return error_answer(saved.error());
                     changed(ctx, *id);
                     return Value(ordered_json(nullptr));
                 }});
    t.push_back({"summary_regenerate", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto id = required_arg<std::string>("summary_regenerate", args, "sessionId");
                     if (!id) return std::unexpected(id.error());
                     auto prompt_id = optional_text("summary_regenerate", args, "promptId");
                     if (!prompt_id) return std::unexpected(prompt_id.error());
                     auto ran = run_blocking_task("tamsu-summary", [&] { return regenerate_task(ctx.app, ctx.vault, *id, *prompt_id); });
                     if (!ran)
                         return error_answer(AppError::provider(ran.error().threw ? "os thread panicked"
                                                                                  : "blocking-pool join error: " + ran.error().text));
                     if (!*ran) return error_answer(as_provider(ran->error()));
                     changed(ctx, *id);
                     return record_answer(**ran);
                 }});
    t.push_back({"summary_provider_status", [](Context& ctx, const nlohmann::json&) -> Answer {
                     return Value(provider_status(ctx.app, ctx.vault).to_json());
                 }});
    t.push_back({"run_analysis", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto req = required_arg<RunAnalysisRequest>("run_analysis", args, "req");
                     if (!req) return std::unexpected(req.error());
                     auto ran = run_blocking_task("tamsu-analysis", [&] { return run_analysis(ctx.app, ctx.vault, *req); });
                     if (!ran) return error_answer(AppError::config("analysis task failed: " + ran.error().text));
                     if (!*ran) return error_answer(ran->error());
                     return record_answer(**ran);
                 }});
    t.push_back({"analysis_load", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto id = required_arg<std::string>("analysis_load", args, "sessionId");
                     if (!id) return std::unexpected(id.error());
                     auto prompt_id = required_arg<std::string>("analysis_load", args, "promptId");
                     if (!prompt_id) return std::unexpected(prompt_id.error());
                     return optional_record_answer(load_analyses(ctx.app, *id, *prompt_id));
                 }});
    return t;
}

}  // namespace app_core::commands::summary
