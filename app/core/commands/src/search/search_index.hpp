#pragma once
// What the search keeps of each session between requests, and across restarts in the profile's
// search.cache: the manifest's filter fields and a gram filter of the texts. An entry is trusted
// while the session folder, its manifest and every text file the search reads carry the stamps they
// had when it was built; otherwise it is built again before it is used.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gram_filter.hpp"

namespace app_core::commands::search::detail {

struct IndexedSession {
    bool readable = false;  // the manifest reads; nothing else is kept when it does not
    std::int64_t created_at_unix_seconds = 0;
    std::optional<std::string> title;
    std::vector<std::string> tag_ids;
    GramFilter texts;  // every field but the tag names, which change with tags.json
};

// Calls `visit` for each session folder (by name) in the listing's order with its current entry. The
// index is locked meanwhile; `visit` may read the session's files.
void for_each_indexed(const std::filesystem::path& profile, const std::function<void(const std::string&, const IndexedSession&)>& visit);

}  // namespace app_core::commands::search::detail
