#include "new_session.hpp"

#include <fmt/format.h>

#include "app_core/commands/pipeline/services.hpp"
#include "app_core/paths.hpp"
#include "records/unicode_text.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::import {

namespace fs = std::filesystem;
using error::AppError;

std::int64_t import_clock(const state::AppState& app) { return static_cast<std::int64_t>(app.services().unix_now()); }

std::expected<std::string, AppError> create_session_folder(const fs::path& profile, std::string_view prefix, std::int64_t now) {
    auto mkdir_failure = [](const syncsafe::Error& e) { return std::unexpected(AppError::io("mkdir session: " + e.message())); };
    if (auto root = syncsafe::create_dir_all(profile / "sessions"); !root) return mkdir_failure(root.error());
    const std::string base = fmt::format("{}{}", prefix, now);
    // Ids carry only the second: a second import within it must not write into the first one's folder.
    // Each suffix names a new folder, so the walk ends at the first free one however many came first.
    for (std::uint64_t n = 1;; ++n) {
        std::string id = n == 1 ? base : fmt::format("{}-{}", base, n);
        auto made = syncsafe::create_dir(paths::session_dir(profile, id));
        if (made) return id;
        if (!made.error().is(std::errc::file_exists)) return mkdir_failure(made.error());
    }
}

records::SessionManifest new_manifest(const std::string& session_id, std::int64_t created_at, const std::optional<std::string>& title,
                                      const std::vector<std::string>& tag_ids) {
    records::SessionManifest m;
    m.schema_version = 3;
    m.session_id = session_id;
    m.created_at_unix_seconds = created_at;
    m.sample_rate = 16000;
    m.channels = 1;
    m.aec_mode = records::AecMode::disabled;
    if (title && !records::unicode::is_blank(*title)) m.title = *title;
    m.meeting_id = records::new_meeting_id();
    m.tag_ids = tag_ids;
    m.single_local_speaker = true;
    return m;
}

}  // namespace app_core::commands::import
