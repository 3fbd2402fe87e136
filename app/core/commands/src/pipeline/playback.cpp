/*
 * Finds a session's recorded audio on disk and returns either its path or its whole content. Both
 * public checks of playable audio go through playback_audio_path, which validates the id, requires
 * the file to exist and confirms that it lies under the profile's sessions directory. The byte
 * reader adds an unlocked vault and a size cap before it loads anything.
 */
#include "app_core/commands/pipeline/playback.hpp"

#include <fmt/format.h>

#include "app_core/sessions/session_id.hpp"
#include "app_core/paths.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::pipeline {

namespace fs = std::filesystem;
using error::AppError;

std::expected<fs::path, AppError> playback_audio_path(const state::AppState& app, std::string_view session_id) {
    // The id becomes a path component on the next line, so it has to be validated before any path
    // is built from it.
    if (!sessions::is_valid_session_id(session_id)) return std::unexpected(AppError::config(fmt::format("invalid session id: {}", session_id)));
    const fs::path file = paths::session_dir(app.profile_dir(), session_id) / "meeting.opus";
    std::error_code ec;
    if (!syncsafe::is_own_file(file)) return std::unexpected(AppError::config("meeting.opus not found"));
    const fs::path canonical = fs::canonical(file, ec);
    if (ec) return std::unexpected(AppError::config(fmt::format("canonicalize playback path: {}", ec.message())));
    const fs::path root = fs::canonical(app.profile_dir() / "sessions", ec);
    if (ec) return std::unexpected(AppError::config(fmt::format("canonicalize sessions root: {}", ec.message())));
    // Both sides are canonical here, so symlinks are already resolved and the comparison is
    // between real locations. Comparing the unresolved path would accept a link inside sessions
    // that points elsewhere.
    if (!sessions::is_below(canonical, root)) return std::unexpected(AppError::config("playback path escapes the sessions directory (symlink?)"));
    return canonical;
}

bool session_has_playback_audio(const state::AppState& app, const state::VaultState& vault, std::string_view session_id) {
    return vault.is_unlocked() && playback_audio_path(app, session_id).has_value();
}

std::expected<std::vector<std::uint8_t>, AppError> session_playback_audio_bytes(const state::AppState& app, const state::VaultState& vault,
                                                                               std::string_view session_id) {
    if (!vault.is_unlocked()) return std::unexpected(AppError::vault_locked());
    auto path = playback_audio_path(app, session_id);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    const auto size = fs::file_size(*path, ec);
    if (ec) return std::unexpected(AppError::config(fmt::format("stat {}: {}", path->string(), ec.message())));
    // Checked before the read so that an oversized file is never loaded into memory; a file of
    // exactly the cap still passes.
    if (size > PLAYBACK_SIZE_CAP)
        return std::unexpected(AppError::config(fmt::format("playback file too large ({} bytes > {} cap)", size, PLAYBACK_SIZE_CAP)));
    auto bytes = syncsafe::read_own_file(*path);
    if (!bytes) return std::unexpected(AppError::config(fmt::format("read {}: {}", path->string(), bytes.error().message())));
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace app_core::commands::pipeline
