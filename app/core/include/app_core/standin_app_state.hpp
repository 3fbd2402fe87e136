#pragma once
// Local stand-in for the application state until the settings layer provides it: the profile folder
// and the settings lock, plus the setting that holds the machine passphrase's fixed text.
#include <filesystem>
#include <mutex>
#include <string>

#include "app_core/machine_passphrase.hpp"

namespace app_core::state {

struct AppState {
    std::filesystem::path profile_dir;
    std::mutex settings_lock;
};

inline const std::filesystem::path& profile_of(const AppState& app) { return app.profile_dir; }

// The settings value that replaces the built-in machine passphrase text; its default is that text.
inline std::string machine_passphrase_prefix(const AppState&) { return std::string(migrate_v3::DEFAULT_MACHINE_PASSPHRASE_PREFIX); }

}  // namespace app_core::state
