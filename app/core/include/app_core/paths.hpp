#pragma once
// The profile directory and the fixed paths inside it, and the per-user configuration directory.
#include <filesystem>
#include <string_view>

#include "syncsafe/error.hpp"

namespace app_core::paths {

namespace fs = std::filesystem;

// The folder name that stands for a session id that cannot name a folder.
inline constexpr std::string_view INVALID_SESSION_FOLDER = "_invalid_";

// ${XDG_DATA_HOME:-$HOME/.local/share}/tamsu, created with its sessions folder.
syncsafe::Result<fs::path> platform_default_profile_dir();
// ${XDG_CONFIG_HOME:-$HOME/.config}/tamsu, created on every call.
syncsafe::Result<fs::path> config_dir();

// "~" and "~/rest" become $HOME and $HOME/rest when HOME is set; anything else is returned unchanged.
fs::path expand_tilde(std::string_view text);

// Pure joins: they touch no file and never fail.
// Only the last component of the id names the folder, so no id can point outside sessions/.
fs::path session_dir(const fs::path& profile, std::string_view session_id);
fs::path models_dir(const fs::path& profile);
fs::path logs_dir(const fs::path& profile);
fs::path settings_path(const fs::path& profile);

}  // namespace app_core::paths
