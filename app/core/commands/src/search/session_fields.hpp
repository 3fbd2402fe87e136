#pragma once
// The searchable texts of one session, in the order matching and the match list follow.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/manifest.hpp"

namespace app_core::commands::search::detail {

inline constexpr std::array<std::string_view, 8> FIELD_NAMES = {"title",  "transcript", "summary", "notes",
                                                                 "action", "attendee",   "tag",     "chapter"};
using FieldTexts = std::array<std::string, FIELD_NAMES.size()>;

// tag id → name from the profile's tags.json read as plain JSON; none when it is missing or invalid.
using TagNames = std::unordered_map<std::string, std::string>;
TagNames read_tag_names(const std::filesystem::path& profile);

// The names of the tag ids found in `tags`, in the ids' order, joined by ", ".
std::string tag_text(const std::vector<std::string>& tag_ids, const TagNames& tags);

// The texts as read; a missing, unreadable or non-UTF-8 file gives an empty text.
FieldTexts read_fields(const std::filesystem::path& folder, const records::SessionManifest& manifest, const TagNames& tags);

}  // namespace app_core::commands::search::detail
