// The session library's spawned commands: listing, audio import, saving exported text, deletion and
// cutting a session. Their bodies are the library's command sequences; the shell adds the check that a
// path the page names is one its own dialog returned to that window.
#include <fmt/format.h>

#include <filesystem>

#include "app_core/commands/export/write_text_file.hpp"
#include "app_core/commands/import/import.hpp"
#include "app_core/commands/library/delete_session.hpp"
#include "app_core/sessions/listing.hpp"
#include "app_core/commands/library/split_session.hpp"
#include "app_core/commands/library/truncate_session.hpp"
#include "app_core/commands/common/record_answer.hpp"
#include "commands/call.hpp"

namespace tamsu_app::commands {
namespace {

namespace core = app_core::commands;
namespace rec = app_core::commands::recording;
using app_core::error::AppError;

// The "active" lookup in one place, so that deletion and both cuts reject with the same field and
// type name when the recording slot was never managed.
std::expected<std::shared_ptr<rec::ActiveRecordingHandle>, nlohmann::json> active_of(Call& call) {
    return call.need<rec::ActiveRecordingHandle>("active", "app_core::commands::recording::ActiveRecordingHandle");
}

bool chosen(Call& call, DialogKind kind, const std::string& path) {
    // Without a desktop shell there are no dialogs, so no path counts as chosen and the caller
    // refuses. The match also takes in the dialog's kind and the calling window: a path picked in
    // an open dialog does not permit a save, and one picked in another window does not count here.
    DesktopShell* shell = call.app.shell();
    return shell != nullptr && shell->chosen_paths().chosen(kind, call.window, path);
}

// What a cut looks up, in that order: the profile, vault and recording slot.
struct Cut {
    // The shared pointers keep all three objects alive until the cut has returned, even if the
    // application lets go of them meanwhile.
    std::shared_ptr<app_core::state::AppState> state;
    std::shared_ptr<app_core::state::VaultState> vault;
    std::shared_ptr<rec::ActiveRecordingHandle> active;
};
// Stops at the first lookup that fails, so with both the vault and the recording slot missing the
// page is told about the vault. A Cut that is returned therefore has all three members set.
std::expected<Cut, nlohmann::json> cut_of(Call& call) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto vault = call.need<app_core::state::VaultState>("vault", "app_core::state::VaultState");
    if (!vault) return std::unexpected(vault.error());
    auto active = active_of(call);
    if (!active) return std::unexpected(active.error());
    return Cut{std::move(*state), std::move(*vault), std::move(*active)};
}

// A cut's outcome, or its error.
template <class T>
Outcome<T> cut_outcome(const std::expected<T, AppError>& outcome) {
    // Truncating and splitting have different outcome types but the same error type, so one
    // template turns either into the command's answer.
    if (!outcome) return failure(outcome.error());
    return *outcome;
}

}  // namespace

Outcome<std::vector<app_core::sessions::SessionListItem>> list_sessions(Call& call) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    // Needs only the profile directory. A listing that fails as a whole is answered as an error,
    // so the page can tell it from an empty library.
    auto listed = app_core::sessions::list_sessions((*state)->profile_dir());
    if (!listed) return failure(listed.error());
    return std::move(*listed);
}

Outcome<records::ImportAudioAnswer> import_audio_meeting(Call& call, const ImportArgs& args) {
    const records::ImportAudioRequest& req = args.req;
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    // This check comes before the path is looked at on disk, so a path that no dialog returned
    // gets the same answer whether or not a file exists there.
    if (!chosen(call, DialogKind::Open, req.audio_path)) return failure(AppError::config("import audio: file was not chosen in the open dialog"));
    // A FIFO or a device would keep the decoder waiting for ever.
    std::error_code ec;
    // The overload with an error code returns false instead of throwing, so a file deleted since
    // it was picked is answered with the message below, like a directory. Symbolic links are
    // followed: a link to a regular file passes.
    if (!std::filesystem::is_regular_file(req.audio_path, ec))
        return failure(AppError::config(fmt::format("import audio: not a regular file: {}", req.audio_path)));
    // The import gets its pipeline services built from the same state, and the bus beside them.
    // Both checks above must come first, since from here on the file is opened and decoded.
    auto imported = core::import::import_audio_command(**state, call.app.bus(), app_core::commands::pipeline::services(**state), req);
    if (!imported) return failure(imported.error());
    return std::move(*imported);
}

Answer save_text_file(Call& call, const SaveTextArgs& args) {
    // The page supplies both the path and the contents, so the dialog's record is what ties the
    // write to the user's choice. On a refusal nothing is written. No managed state is asked for,
    // so the command works without a profile.
    if (!chosen(call, DialogKind::Save, args.path)) return core::error_answer(AppError::config("write: path was not chosen in the save dialog"));
    return core::null_or_error(core::export_::write_text_file(args.path, args.contents));
}

Answer delete_session(Call& call, const SessionArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    // The recording slot is required even when nothing is being recorded: delete_session_command
    // takes it as an argument, so a missing slot rejects the call before anything is deleted.
    auto active = active_of(call);
    if (!active) return std::unexpected(active.error());
    return core::null_or_error(core::library::delete_session_command(**state, call.app.bus(), **active, app_core::commands::pipeline::services(**state), args.session_id));
}

Outcome<core::library::TruncateOutcome> truncate_session_after(Call& call, const CutArgs& args) {
    // Truncating and splitting take the same arguments and the same three lookups and differ only
    // in the library operation. Both pass cut_ms on unchecked, so its range is for that operation
    // to judge.
    auto c = cut_of(call);
    if (!c) return std::unexpected(c.error());
    return cut_outcome(core::library::truncate_session_command(*c->state, *c->vault, call.app.bus(), *c->active, args.session_id, args.cut_ms));
}

Outcome<core::library::SplitOutcome> split_session_at(Call& call, const CutArgs& args) {
    auto c = cut_of(call);
    if (!c) return std::unexpected(c.error());
    return cut_outcome(core::library::split_session_command(*c->state, *c->vault, call.app.bus(), *c->active, args.session_id, args.cut_ms));
}

}  // namespace tamsu_app::commands
