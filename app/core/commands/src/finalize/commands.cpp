/*
 * Runs a session's finalize, whether fresh, resumed after labelling or retried, and tells the
 * library event bus how it went. Fresh and resumed runs share one path: the work goes through a
 * blocking task, a change event follows, and failed work is also handed to the workflow engine. A
 * retry resets the session's sidecar files and leaves both the run and its event to
 * finalize_orphan in the background. Whether a session counts as finalized is read back from the
 * manifest on disk, by the same two marks for the event kind and for the status view.
 */
#include "app_core/commands/finalize/commands.hpp"

#include <fmt/format.h>

#include <cctype>
#include <set>

#include "app_core/commands/common/blocking_task.hpp"
#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/finalize/orphans.hpp"
#include "app_core/commands/pipeline/services.hpp"
#include "app_core/paths.hpp"
#include "app_core/wiring.hpp"
#include "logging/log.hpp"
#include "records/manifest_store.hpp"

namespace app_core::commands::finalize {
namespace {

namespace fs = std::filesystem;
using error::AppError;
using library_events::LibraryChangeKind;

bool event_name_ok(std::string_view name) {
    if (name.empty()) return false;
    // The characters are taken as unsigned char because std::isalnum is undefined for negative
    // values, which a byte above 127 can be as a plain char.
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
    return true;
}

// The two keys read_finalize_status_view looks at; none when they do not decode.
struct FinalizedMarks {
    bool interrupted = false;
    bool finalized = false;
};
std::optional<FinalizedMarks> finalized_marks(const fs::path& session_dir) {
    auto bytes = records::load_manifest_text(session_dir);
    if (!bytes) return std::nullopt;
    // Duplicate keys make the file unreadable here, as for the full manifest reader.
    bool duplicate = false;
    std::set<std::string> seen;
    const nlohmann::json::parser_callback_t check = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        // Depth 1 limits the check to the keys of the outermost object; a key repeated inside a
        // nested object or across chunks does not count.
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second) duplicate = true;
        return true;
    };
    // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
    // turns into nullopt.
    const auto value = nlohmann::json::parse(*bytes, check, false);
    if (value.is_discarded() || !value.is_object() || duplicate) return std::nullopt;
    FinalizedMarks out;
    if (auto i = value.find("interrupted"); i != value.end()) {
        if (!i->is_boolean()) return std::nullopt;
        out.interrupted = i->get<bool>();
    }
    // An absent or null stamp means not finalized, while a stamp of the wrong type, -5 or "x" for
    // instance, makes the whole manifest count as unreadable.
    if (auto f = value.find("finalized_at_unix_seconds"); f != value.end() && !f->is_null()) {
        if (!f->is_number_unsigned()) return std::nullopt;
        out.finalized = true;
    }
    return out;
}

// The hand-off of a failed finalize to the workflow engine; a snapshot failure is dropped.
void hand_off_failure(const AppContext& ctx, const std::string& session_id) {
    const auto& services = pipeline::services(*ctx.app);
    auto snapshot = services.session_snapshot(*ctx.app, session_id);
    if (snapshot) wiring::hand_off(*ctx.app, records::WorkflowTrigger::finalize_failed, *snapshot);
}

// Two results are nested here: the outer one says whether the task ran to its end, the inner one
// whether the work succeeded. If the outer one fails, no event is emitted and nothing is handed
// off.
template <class Work>
std::expected<FinalizeOutcome, AppError> run_then_announce(const AppContext& ctx, const std::string& session_id, Work work) {
    auto ran = run_blocking_task("tamsu-finalize", work);
    if (!ran) return std::unexpected(AppError::provider("os thread panicked"));
    const fs::path dir = paths::session_dir(ctx.app->profile_dir(), session_id);
    if (!*ran) {
        library_events::emit_library_changed(*ctx.bus, LibraryChangeKind::Updated, session_id);
        hand_off_failure(ctx, session_id);
        return std::unexpected(ran->error());
    }
    // A run that stopped for labels is announced as Updated without a look at the manifest; a
    // completed one still has to show the right marks there to be announced as Finalized.
    const bool completed = std::holds_alternative<Completed>(**ran);
    library_events::emit_library_changed(*ctx.bus, completed ? finalize_change_kind(dir) : LibraryChangeKind::Updated, session_id);
    return std::move(**ran);
}

}  // namespace

std::string progress_event_name(std::string_view session_id) { return fmt::format("tamsu://session/{}/progress", session_id); }

events::Delivery emit_progress_payload(events::EventBus& bus, std::string_view event, const FinalizeProgress& report) {
    // The name is checked before the payload is built. A session id with a space or a dot in it
    // therefore yields an error here, since progress_event_name puts the id in unchanged.
    if (!event_name_ok(event)) return std::unexpected(fmt::format("invalid event name `{}`", event));
    return bus.emit(event, progress_payload(report));
}

LibraryChangeKind finalize_change_kind(const fs::path& session_dir) {
    auto marks = finalized_marks(session_dir);
    // An unreadable manifest, a missing stamp or a set interrupted mark each give Updated, so
    // Finalized needs positive proof on disk.
    return marks && marks->finalized && !marks->interrupted ? LibraryChangeKind::Finalized : LibraryChangeKind::Updated;
}

std::expected<FinalizeOutcome, AppError> finalize_and_summarize(const AppContext& ctx, const FinalizeRequest& req, ProgressSink sink) {
    return run_then_announce(ctx, req.session_id, [&] { return run_finalize(*ctx.app, *ctx.vault, req, std::move(sink)); });
}

std::expected<FinalizeOutcome, AppError> resume_finalize(const AppContext& ctx, const FinalizeRequest& req, ProgressSink sink) {
    return run_then_announce(ctx, req.session_id, [&]() -> std::expected<FinalizeOutcome, AppError> {
        auto summary = resume_after_labels(*ctx.app, *ctx.vault, req, std::move(sink));
        if (!summary) return std::unexpected(summary.error());
        // Wrapping the summary in Completed lets a resumed run go through the same announcement as
        // a fresh one; NeedsLabels cannot come out of this path.
        return Completed{std::move(*summary)};
    });
}

void retry_finalize(const AppContext& ctx, const std::string& session_id) {
    const fs::path dir = paths::session_dir(ctx.app->profile_dir(), session_id);
    // Removing the recovery record drops its attempt count and failed mark, which would otherwise
    // make scan_orphans pass over the session. The status is written before the run starts, so
    // that it cannot overwrite a later stage of that run.
    clear_finalize_recovery(dir);
    write_finalize_status(dir, "finalizing", 0.05f, "retrying");
    // The context and id are captured by value because the run can outlive this call and its
    // reference parameters.
    start_background_run("tamsu-fin-retry", [ctx, session_id] { (void)finalize_orphan(ctx, session_id); });
}

void mark_session_complete(const state::AppState& app, const std::string& session_id) {
    const fs::path manifest = records::manifest_path(paths::session_dir(app.profile_dir(), session_id));
    std::error_code ec;
    // The error_code overload keeps a missing or unreachable manifest from throwing; in that case
    // nothing is stamped.
    if (fs::is_regular_file(manifest, ec)) stamp_finalized(manifest);
}

}  // namespace app_core::commands::finalize

namespace app_core::commands::finalize {

// Corrects a status left behind by a run that finished without writing its last stage. For
// example, "transcribing" at 0.4 beside a finalized, uninterrupted manifest is shown as "done" at
// 1.0 with the old timestamp and no message. The three stages at which a run rests are returned as
// they are, and without a status file there is no view, whatever the manifest says.
std::optional<finalize::FinalizeStatus> read_finalize_status_view(const std::filesystem::path& session_dir) {
    auto status = finalize::read_finalize_status(session_dir);
    if (!status) return std::nullopt;
    if (status->stage == "done" || status->stage == "error" || status->stage == "awaiting-labels") return status;
    auto marks = finalize::finalized_marks(session_dir);
    if (!marks || !marks->finalized || marks->interrupted) return status;
    return finalize::FinalizeStatus{"done", 1.0f, std::nullopt, status->updated_at_unix};
}

}  // namespace app_core::commands::finalize
