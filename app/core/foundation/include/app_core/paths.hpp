#pragma once
// The profile directory and the fixed paths inside it, and the per-user configuration directory.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "syncsafe/error.hpp"

namespace app_core::paths {

namespace fs = std::filesystem;

// The folder name that stands for a session id that cannot name a folder.
inline constexpr std::string_view INVALID_SESSION_FOLDER = "_invalid_";

// TAMSU_PROFILE_DIR (when set and not empty), else the profile_dir of bootstrap.json, with "~"
// expanded and its sessions folder created. Nothing when neither names a folder.
std::expected<std::optional<fs::path>, syncsafe::Error> profile_dir_override();
// Creates a missing folder readable by its owner only (the profile holds the user's meetings and
// keys); an existing folder is left as it is. Parents are created as usual.
syncsafe::Result<void> create_private_dir(const fs::path& dir);
// ${XDG_DATA_HOME:-$HOME/.local/share}/tamsu, created with its sessions folder.
syncsafe::Result<fs::path> platform_default_profile_dir();
// ${XDG_CONFIG_HOME:-$HOME/.config}/tamsu, created on every call.
syncsafe::Result<fs::path> config_dir();

// The start-up choice: the override, else the platform default, also when the override failed
// (kept in override_failure so it can be logged once logging is up).
struct ProfileChoice {
    fs::path dir;
    std::optional<syncsafe::Error> override_failure;
};
// Fails only when the platform default cannot be used: "resolve platform default: <error>".
std::expected<ProfileChoice, std::string> choose_profile_dir();
// Logs a failed override as a warning, so a user whose library "vanished" can see why.
void log_override_fallback(const ProfileChoice& choice);

// "~" and "~/rest" become $HOME and $HOME/rest when HOME is set; anything else is returned unchanged.
fs::path expand_tilde(std::string_view text);

// The one check of a session id from outside: only the last component of the id names the folder,
// and a folder that is a link leading out of sessions/ is replaced by INVALID_SESSION_FOLDER like an
// unusable id, so every reader and writer sees a missing session. Never fails.
fs::path session_dir(const fs::path& profile, std::string_view session_id);

// Pure joins: they touch no file and never fail.
// The folder the id's last component names, links not judged: for the deletion, which tells a link
// leading out apart from a missing session.
fs::path session_dir_unchecked(const fs::path& profile, std::string_view session_id);
fs::path models_dir(const fs::path& profile);
fs::path logs_dir(const fs::path& profile);
fs::path settings_path(const fs::path& profile);

}  // namespace app_core::paths
