#pragma once
// The library's session folders: listing them, finding one by id, and what counts as a file in one.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/file_cache.hpp"
#include "syncsafe/error.hpp"

namespace app_core::sessions {

// The folders directly inside `sessions_dir` (real directories, not links) whose name does not begin
// with "." and that hold a manifest.json file, in the order the system lists them. A missing folder
// gives none; another failure to open it is the error; an unreadable entry is left out.
syncsafe::Result<std::vector<std::filesystem::path>> list_session_dirs(const std::filesystem::path& sessions_dir);

// One of those folders by name, with the stamps read while listing it: a cache of what the folder
// holds can tell from them, without another look, whether a file in it was added, replaced or removed.
struct SessionDir {
    std::string name;
    syncsafe::FileStamp folder;
    syncsafe::FileStamp manifest;
};
syncsafe::Result<std::vector<SessionDir>> list_stamped_session_dirs(const std::filesystem::path& sessions_dir);

// The two steps of that listing, for a caller that can vouch for some folders without their stamps:
// the names of the entries that may be session folders (not beginning with "."), unstamped, and the
// entry NAME of the folder open as SESSIONS_FD stamped, when it is one.
syncsafe::Result<std::vector<std::string>> list_session_names(const std::filesystem::path& sessions_dir);
std::optional<SessionDir> stamp_session_dir(int sessions_fd, std::string name);

// Present, not a directory and not a link (a link in a session folder stands for no file);
// anything unreadable counts as absent.
bool is_file(const std::filesystem::path& path);

// sessions/<id> when it is a directory, else SessionNotFound with the id as given: the first step of
// every operation on one session's speakers and transcript.
std::expected<std::filesystem::path, error::AppError> existing_session_dir(const std::filesystem::path& profile,
                                                                           std::string_view session_id);

}  // namespace app_core::sessions
