#pragma once
// Which sessions hold a tag, taking a tag off one session, and the tags' use counts as sessions gain
// and lose them.
#include <cstdint>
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

// Adds `delta` to the use count of every listed tag once, saturating at 0 and 4294967295, under the tags
// store lock. An empty list reads nothing; a list that names no tag writes nothing.
std::expected<void, error::AppError> adjust_tag_use_counts(const std::filesystem::path& profile,
                                                           const std::vector<std::string>& tag_ids, std::int32_t delta);

// A new session that carries these tags (a recording's start, an import) counts once for each; a
// failure is logged, since the session itself stands.
void count_tags_of_new_session(const std::filesystem::path& profile, std::string_view session_id,
                               const std::vector<std::string>& tag_ids);

}  // namespace app_core::sessions
