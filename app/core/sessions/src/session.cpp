#include "app_core/sessions/session.hpp"

#include "app_core/paths.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::sessions {

using error::AppError;

std::string read_notes(const state::AppState& app, std::string_view session_id) {
    auto text = syncsafe::read_own_text(paths::session_dir(app.profile_dir(), session_id) / "notes.md");
    return text ? std::move(*text) : std::string();
}

}  // namespace app_core::sessions
