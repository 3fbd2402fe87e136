#pragma once
// Which sessions hold a tag, and taking a tag off one session.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"

namespace app_core::sessions {

// The folder names of the sessions whose manifest lists the tag, in folder order. Sessions whose
// manifest cannot be read are not counted; a library that cannot be listed holds none. Never fails.
std::vector<std::string> sessions_using_tag(const std::filesystem::path& profile, std::string_view tag_id);

// Removes every occurrence of the tag from the session's `tag_ids` under the session's manifest lock;
// a manifest without it is left untouched. Use counts are not changed. The errors of
// edit_session_manifest.
std::expected<void, error::AppError> remove_tag_from_session(const std::filesystem::path& profile, std::string_view session_id,
                                                             std::string_view tag_id);

}  // namespace app_core::sessions
