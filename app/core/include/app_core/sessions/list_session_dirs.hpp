#pragma once
// The library's session folders.
#include <expected>
#include <filesystem>
#include <vector>

#include "syncsafe/error.hpp"

namespace app_core::sessions {

// The folders directly inside `sessions_dir` (real directories, not links) whose name does not begin
// with "." and that hold a manifest.json file, in the order the system lists them. A missing folder
// gives none; another failure to open it is the error; an unreadable entry is left out.
syncsafe::Result<std::vector<std::filesystem::path>> list_session_dirs(const std::filesystem::path& sessions_dir);

}  // namespace app_core::sessions
