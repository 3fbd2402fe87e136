// The finalize family: the cascade and its resume with the page's progress sinks, the background
// retry, the status and recovery records, the manual "complete" mark and the repair of a session.
#include "app_core/commands/common/blocking_task.hpp"
#include "app_core/commands/finalize/commands.hpp"
#include "app_core/commands/integrity/integrity.hpp"
#include "app_core/library_events.hpp"
#include "app_core/paths.hpp"
#include "app_core/settings.hpp"
#include "commands/call.hpp"
#include "logging/log.hpp"
#include "tamsu_app/finalize_progress.hpp"

namespace tamsu_app::commands {
namespace {

namespace core = app_core::commands;
namespace fin = app_core::commands::finalize;
namespace integrity = app_core::commands::integrity;
using app_core::error::AppError;

constexpr std::string_view LOG_TARGET = "tamsu_app";

// The text is parsed into ordered_json, so the answer keeps the key order in which it was written.
// Text that is not valid JSON makes parse throw, so callers must pass complete JSON.
Answer parsed(const std::string& text) { return Value(ordered_json::parse(text)); }

// The managed state a background finalize needs, or the rejection of the call.
std::expected<fin::AppContext, nlohmann::json> context_of(Call& call) {
    // State is looked up before the vault, and the first one missing decides the rejection. The
    // bus is passed as a plain pointer into the application handle, so a context must not be used
    // after that handle is gone.
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto vault = call.need<app_core::state::VaultState>("vault", "app_core::state::VaultState");
    if (!vault) return std::unexpected(vault.error());
    return fin::AppContext{*state, *vault, &call.app.bus()};
}

// Shared by the cascade and its resume, so both answer in the same form: the error as a rejection,
// or the JSON that outcome_json writes for the outcome.
Answer outcome_answer(const std::expected<fin::FinalizeOutcome, AppError>& outcome) {
    if (!outcome) return core::error_answer(outcome.error());
    return parsed(fin::outcome_json(*outcome));
}

// Checks the session, hands the findings to repair_all and returns its count as the command's
// answer. It reads the settings and the vault's lock anew on each call, so a repeated repair
// follows the current ones.
std::uint32_t repair(fin::AppContext ctx, const std::string& session_id) {
    const auto dir = app_core::paths::session_dir(ctx.app->profile_dir(), session_id);
    const auto settings = app_core::settings::load_settings(ctx.app->settings_path());
    // Summaries count in the check only when a default provider is set and the vault is unlocked.
    // With a provider set but the vault locked this is false, the same as with no provider at all.
    const bool summaries = settings.default_summary_provider.has_value() && ctx.vault->is_unlocked();
    const auto repaired = static_cast<std::uint32_t>(integrity::repair_all(
        *ctx.app, *ctx.vault, session_id, integrity::check_session(dir, summaries), [&](integrity::RepairAction action, const auto& r) {
            // A failed action is only logged here, with the session and the action's name. The
            // page gets the count alone, so the log is the place to find out why a repair did not
            // succeed.
            if (!r) logging::warn(LOG_TARGET, "repair_session {} {}: {}", session_id, integrity::action_name(action), r.error().message());
        }));
    // The library is told of a change only when something was repaired; a count of 0 sends no
    // event, so pages do not reload for nothing.
    if (repaired > 0) app_core::library_events::emit_library_changed(*ctx.bus, app_core::library_events::LibraryChangeKind::Updated, session_id);
    return repaired;
}

}  // namespace

fin::FinalizeRequest FinalizeRequestCodec::from_node(const jsonrec::Node& node) {
    // The node is turned back into JSON and read by the request's own deserializer, so the field
    // rules stay in one place. A failed read must leave through jsonrec::fail, because the line
    // after it dereferences the result.
    auto read = fin::FinalizeRequest::deserialize(jsonrec::node_to_sorted_json(node));
    if (!read) jsonrec::fail(std::move(read.error()));
    return std::move(*read);
}

// Written by hand because from_node leaves the reading to FinalizeRequest::deserialize, which
// describes no shape. A key added, removed or made optional there has to be changed here too, or
// the described shape and the accepted arguments drift apart. Only session_id is required.
nlohmann::ordered_json FinalizeRequestCodec::shape(jsonrec::ShapeScope& scope) {
    auto key = [](std::string_view name, bool optional, nlohmann::ordered_json shape) {
        return nlohmann::ordered_json{{"key", name}, {"optional", optional}, {"shape", std::move(shape)}};
    };
    return {{"type", "record"},
            {"name", "struct FinalizeRequest"},
            {"fields",
             {key("session_id", false, jsonrec::shape_of<std::string>(scope)),
              key("summary_provider", true, jsonrec::shape_of<std::optional<records::ProviderKind>>(scope)),
              // a null is refused here, unlike the nullable keys around it
              key("skip_label_gate", true, jsonrec::shape_of<bool>(scope)),
              key("model", true, jsonrec::shape_of<std::optional<std::string>>(scope))}}};
}

Outcome<std::optional<fin::FinalizeStatus>> read_finalize_status(Call& call, const SessionArgs& args) {
    // The session's directory is derived from the profile directory and the session id; the vault
    // is not needed to read the status, so a missing one does not matter here.
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return fin::read_finalize_status_view(app_core::paths::session_dir((*state)->profile_dir(), args.session_id));
}

Answer mark_session_complete(Call& call, const SessionArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    fin::mark_session_complete(**state, args.session_id);
    // "finalized" whether or not a manifest was there to stamp: the page asked for the session to count as done.
    app_core::library_events::emit_library_changed(call.app.bus(), app_core::library_events::LibraryChangeKind::Finalized, args.session_id);
    return null_answer();
}

Outcome<fin::FinalizeRecovery> finalize_recovery(Call& call, const SessionArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return fin::read_finalize_recovery(app_core::paths::session_dir((*state)->profile_dir(), args.session_id));
}

Answer retry_finalize(Call& call, const SessionArgs& args) {
    auto ctx = context_of(call);
    if (!ctx) return std::unexpected(ctx.error());
    // Nothing is taken back from the retry, so the null answer says only that it was asked for,
    // not that it succeeded. The page learns the result from read_finalize_status or
    // finalize_recovery.
    fin::retry_finalize(*ctx, args.session_id);
    return null_answer();
}

Answer recording_finalize_and_summarize(Call& call, const FinalizeArgs& args) {
    auto ctx = context_of(call);
    if (!ctx) return std::unexpected(ctx.error());
    // The progress sink is built for the request's own session id. The resume below differs in two
    // points only: the operation it runs and its sink, which comes from emit_session_progress.
    return outcome_answer(fin::finalize_and_summarize(*ctx, args.req, emit_finalize_progress(call.app, args.req.session_id)));
}

Answer recording_resume_finalize(Call& call, const FinalizeArgs& args) {
    auto ctx = context_of(call);
    if (!ctx) return std::unexpected(ctx.error());
    return outcome_answer(fin::resume_finalize(*ctx, args.req, emit_session_progress(call.app, args.req.session_id)));
}

Outcome<std::uint32_t> repair_session(Call& call, const SessionArgs& args) {
    auto ctx = context_of(call);
    if (!ctx) return std::unexpected(ctx.error());
    // The lambda holds ctx and args by reference, which is sound only while this call waits for
    // the task to finish. If the work were ever detached, both would have to be copied into it.
    auto count = core::run_blocking_task("tamsu-repair", [&] { return repair(*ctx, args.session_id); });
    // No count means that the task itself broke down, not that single repairs failed; those are
    // logged in repair and merely leave the count lower.
    if (!count) return failure(AppError::provider("os thread panicked"));
    return *count;
}

}  // namespace tamsu_app::commands
