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
    // The edit has already run by now, as an argument of this call, so listeners that reload on
    // the event find the new state. A failed edit skips the event and goes straight into the
    // answer.
    if (edit) library_events::emit_library_changed(ctx.bus, library_events::LibraryChangeKind::Updated, session_id);
    return null_or_error(edit);
}

using jsonrec::field;

struct AssignTagsArgs {
    std::string session_id;
    std::vector<std::string> tag_ids;
    // Pairs each JSON key with its member, so a call carries {"sessionId": "...", "tagIds":
    // ["...", "..."]}. Renaming a member is free, but renaming a key changes what callers must
    // send.
    static constexpr auto arg_fields = std::make_tuple(field("sessionId", &AssignTagsArgs::session_id), field("tagIds", &AssignTagsArgs::tag_ids));
};

Answer session_meta_get(Context& ctx, const SessionArgs& args) { return record_answer(sessions::session_meta_get(ctx.app.profile_dir(), args.session_id)); }

// The session id travels inside the request here, so the event takes it from there and not from a
// separate argument.
Answer session_meta_update(Context& ctx, const ReqArgs<records::SessionMetaUpdate>& args) {
    return updated(ctx, args.req.session_id, sessions::update_meta(ctx.app.profile_dir(), args.req));
}

// The list goes on as it came: an empty one or one with duplicates is left for assign_tags to
// judge.
Answer session_assign_tags(Context& ctx, const AssignTagsArgs& args) {
    return updated(ctx, args.session_id, commands::library::assign_tags(ctx.app.profile_dir(), args.session_id, args.tag_ids));
}

Answer session_notes_load(Context& ctx, const SessionArgs& args) {
    auto notes = sessions::read_notes(ctx.app, args.session_id);
    if (!notes) return error_answer(notes.error());
    // Reached only after the error check, as dereferencing a result that holds an error is
    // undefined. The notes are moved, not copied, into the JSON value.
    return Value(nlohmann::ordered_json(std::move(*notes)));
}

Answer session_notes_save(Context& ctx, const SessionMarkdownArgs& args) {
    return updated(ctx, args.session_id, sessions::save_notes(ctx.app.profile_dir(), args.session_id, args.markdown));
}

Answer create_note_session(Context& ctx, const ReqArgs<records::CreateNoteRequest>& args) {
    return record_answer(import::create_note_session(ctx.app, args.req));
}

Answer read_session(Context& ctx, const SessionArgs& args) { return record_answer(sessions::read_session(ctx.app.profile_dir(), args.session_id)); }

}  // namespace

// The handlers have internal linkage, so a new one can be called by name only once it is listed
// here. The type given to with_args must match the handler's second parameter.
std::vector<Command> session_meta_commands() {
    return {{"session_meta_get", with_args<SessionArgs>(session_meta_get)},
            {"session_meta_update", with_args<ReqArgs<records::SessionMetaUpdate>>(session_meta_update)},
            {"session_assign_tags", with_args<AssignTagsArgs>(session_assign_tags)},
            {"session_notes_load", with_args<SessionArgs>(session_notes_load)},
            {"session_notes_save", with_args<SessionMarkdownArgs>(session_notes_save)},
            {"create_note_session", with_args<ReqArgs<records::CreateNoteRequest>>(create_note_session)},
            {"read_session", with_args<SessionArgs>(read_session)}};
}

}  // namespace app_core::commands::library
