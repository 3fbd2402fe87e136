// Sessions in and out of the library: deleting one as the command does (a recording of it stopped
// first), the Markdown, audio and note imports, and saving an exported text.
#include <nlohmann/json.hpp>

#include "app_core/commands/export/write_text_file.hpp"
#include "app_core/commands/import/import.hpp"
#include "app_core/commands/library/delete_session.hpp"
#include "app_core/commands/pipeline/services.hpp"
#include "app_core/commands/recording/recording.hpp"
#include "jsonrec/jsonrec.hpp"
#include "library/library_changes.hpp"

namespace imp = app_core::commands::import;

namespace tamsu_dev {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads text as a T and passes it to run; text that can't be read goes to fail and run is not
// called. Callers must name T, since it can't be deduced from a lambda handed over as a
// std::function.
template <class T>
int with_request(const std::string& text, const std::function<int(const T&)>& run) {
    auto request = jsonrec::read_ipc_text<T>(text);
    return request ? run(*request) : fail(request.error());
}

// Deletes one session on a started program. The recording handle is fetched after start, which is
// the step that puts the program's state on the handle.
int delete_verb(const fs::path& profile, const Args& args, const std::string& id) {
    LibraryProgram program(profile, args);
    if (auto failed = program.start(args)) return fail(*failed);
    auto& app = *program.state.app;
    auto active = program.handle.state<app_core::commands::recording::ActiveRecordingHandle>();
    auto deleted = app_core::commands::library::delete_session_command(app, program.handle.bus(), *active, app_core::commands::pipeline::services(app), id);
    // Comes before the outcome is looked at, so the program is finished after a refused deletion
    // too. An error here is reported in place of the deletion's own result.
    if (auto failed = finish_program(program.handle)) return fail(*failed);
    return deleted ? print("null") : fail(deleted.error().message());
}

int import_audio_verb(const fs::path& profile, const Args& args, const records::ImportAudioRequest& request) {
    LibraryProgram program(profile, args);
    if (auto failed = program.start(args)) return fail(*failed);
    auto& app = *program.state.app;
    auto imported = imp::import_audio_command(app, program.handle.bus(), app_core::commands::pipeline::services(app), request);
    return imported ? print(imported->serialize()) : fail(imported.error().message());
}

}  // namespace

std::optional<int> library_change_cmd(const Args& pos, const Args& args, const fs::path& profile) {
    const std::string verb = pos.empty() ? "" : pos[0];
    // Each verb below takes exactly one operand, so this check also guards the reads of pos[1]. An
    // empty optional means the call was not recognised, while a recognised verb that fails returns
    // the exit code from fail.
    if (pos.size() != 2) return std::nullopt;
    if (verb == "delete") return delete_verb(profile, args, pos[1]);
    if (verb == "import-audio")
        return with_request<records::ImportAudioRequest>(pos[1], [&](const auto& r) { return import_audio_verb(profile, args, r); });
    // Reached only by the verbs that need no event bus; delete and import-audio have returned by
    // now with a state of their own.
    const app_core::state::AppState app(profile);
    // Dumps the id as a JSON string, so the id abc is printed with its quotes, as "abc".
    auto print_id = [](const std::expected<std::string, app_core::error::AppError>& id) {
        return id ? print(json(*id).dump()) : fail(id.error().message());
    };
    if (verb == "import-markdown")
        return with_request<imp::ImportSessionRequest>(pos[1], [&](const auto& r) { return print_id(imp::import_session(app, r)); });
    if (verb == "note")
        return with_request<records::CreateNoteRequest>(pos[1], [&](const auto& r) { return print_id(imp::create_note_session(app, r)); });
    if (verb == "save-text") {
        auto saved = app_core::commands::export_::write_text_file(pos[1], read_stdin());
        return saved ? print("null") : fail(saved.error().message());
    }
    return std::nullopt;
}

}  // namespace tamsu_dev
