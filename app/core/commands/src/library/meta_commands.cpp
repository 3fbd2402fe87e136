// The session metadata and notes commands, and read_session. The three edits of an existing session
// send "library:changed" "updated" once their operation succeeded and before they answer; the new
// notes-only session sends nothing, the listing finds it through the sessions folder's time stamp.
#include "app_core/commands/import/import.hpp"
#include "app_core/commands/library/commands.hpp"
#include "app_core/commands/library/tags.hpp"
#include "app_core/sessions/session.hpp"
#include "app_core/sessions/session_meta.hpp"
#include "app_core/commands/common/record_answer.hpp"
#include "app_core/library_events.hpp"

namespace app_core::commands::library {
namespace {

using error::AppError;

// The edit's answer, after the event when it succeeded.
Answer updated(Context& ctx, const std::string& session_id, const std::expected<void, AppError>& edit) {
    if (edit) library_events::emit_library_changed(ctx.bus, library_events::LibraryChangeKind::Updated, session_id);
    return null_or_error(edit);
}

Answer session_meta_get(Context& ctx, const nlohmann::json& args) {
    auto id = required_arg<std::string>("session_meta_get", args, "sessionId");
    if (!id) return std::unexpected(id.error());
    return record_answer(sessions::session_meta_get(ctx.app.profile_dir(), *id));
}

Answer session_meta_update(Context& ctx, const nlohmann::json& args) {
    auto req = required_arg<records::SessionMetaUpdate>("session_meta_update", args, "req");
    if (!req) return std::unexpected(req.error());
    return updated(ctx, req->session_id, sessions::update_meta(ctx.app.profile_dir(), *req));
}

Answer session_assign_tags(Context& ctx, const nlohmann::json& args) {
    auto id = required_arg<std::string>("session_assign_tags", args, "sessionId");
    if (!id) return std::unexpected(id.error());
    auto tag_ids = required_arg<std::vector<std::string>>("session_assign_tags", args, "tagIds");
    if (!tag_ids) return std::unexpected(tag_ids.error());
    return updated(ctx, *id, commands::library::assign_tags(ctx.app.profile_dir(), *id, *tag_ids));
}

Answer session_notes_load(Context& ctx, const nlohmann::json& args) {
    auto id = required_arg<std::string>("session_notes_load", args, "sessionId");
    if (!id) return std::unexpected(id.error());
    return Value(nlohmann::ordered_json(sessions::read_notes(ctx.app, *id)));
}

Answer session_notes_save(Context& ctx, const nlohmann::json& args) {
    auto id = required_arg<std::string>("session_notes_save", args, "sessionId");
    if (!id) return std::unexpected(id.error());
    auto markdown = required_arg<std::string>("session_notes_save", args, "markdown");
    if (!markdown) return std::unexpected(markdown.error());
    return updated(ctx, *id, sessions::save_notes(ctx.app.profile_dir(), *id, *markdown));
}

Answer create_note_session(Context& ctx, const nlohmann::json& args) {
    auto req = required_arg<records::CreateNoteRequest>("create_note_session", args, "req");
    if (!req) return std::unexpected(req.error());
    return record_answer(import::create_note_session(ctx.app, *req));
}

Answer read_session(Context& ctx, const nlohmann::json& args) {
    auto id = required_arg<std::string>("read_session", args, "sessionId");
    if (!id) return std::unexpected(id.error());
    return record_answer(sessions::read_session(ctx.app.profile_dir(), *id));
}

}  // namespace

std::vector<Command> session_meta_commands() {
    return {{"session_meta_get", session_meta_get},       {"session_meta_update", session_meta_update},
            {"session_assign_tags", session_assign_tags}, {"session_notes_load", session_notes_load},
            {"session_notes_save", session_notes_save},   {"create_note_session", create_note_session},
            {"read_session", read_session}};
}

}  // namespace app_core::commands::library
