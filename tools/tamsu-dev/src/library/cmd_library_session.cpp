// One session of the library: its folder view, its metadata and notes, and the integrations it was
// sent to, each verb one call of the library operation.
#include <nlohmann/json.hpp>

#include "app_core/sessions/session.hpp"
#include "app_core/sessions/session_meta.hpp"
#include "app_core/commands/library/tags.hpp"
#include "jsonrec/jsonrec.hpp"
#include "library/library_session.hpp"
#include "app_core/state.hpp"
#include "library/library_session.hpp"
#include "shared/record_output.hpp"

namespace tamsu_dev {

namespace sessions = app_core::sessions;

std::optional<int> library_session_cmd(const Args& pos, const std::filesystem::path& profile) {
    const std::string verb = pos.empty() ? "" : pos[0];
    if (verb == "read" && pos.size() == 2) return print_result(sessions::read_session(profile, pos[1]));
    if (verb == "meta" && pos.size() == 2) return print_result(sessions::session_meta_get(profile, pos[1]));
    if (verb == "meta-update" && pos.size() == 2) {
        auto req = jsonrec::read_ipc_text<records::SessionMetaUpdate>(pos[1]);
        return req ? print_result(sessions::update_meta(profile, *req)) : fail(req.error());
    }
    if (verb == "assign-tags" && pos.size() >= 2)
        return print_result(app_core::commands::library::assign_tags(profile, pos[1], Args(pos.begin() + 2, pos.end())));
    if (verb == "notes" && pos.size() == 3 && pos[1] == "load") {
        // The state a caller would hand the command; only the profile matters here.
        return print_result(sessions::read_notes(app_core::state::AppState(profile), pos[2]));
    }
    if (verb == "notes" && pos.size() == 3 && pos[1] == "save") return print_result(sessions::save_notes(profile, pos[2], read_stdin()));
    if (verb == "mark-sent" && pos.size() == 3) return print_result(sessions::mark_integration_sent(profile, pos[1], pos[2]));
    return std::nullopt;
}

}  // namespace tamsu_dev
