#pragma once
// The listing's row of every session, kept across restarts in the profile's listing.cache and
// trusted while the session folder and its manifest carry the stamps they had when the row was read:
// every write of a session file replaces it by a rename, which changes the folder's time, and an
// edit in place changes the file's own. A row whose stamps differ, or are too recent to tell, is read
// again; a damaged or foreign cache file is rebuilt from the sessions.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app_core/sessions/listing.hpp"
#include "app_core/error.hpp"

namespace app_core::sessions {

inline constexpr std::string_view LISTING_CACHE_FILE = "listing.cache";

// The rows of <profile>/sessions in the folder order, unsorted; Io when the folder cannot be listed.
// LISTED, when given, receives the names of the session folders the rows were read from.
std::expected<std::vector<SessionListItem>, error::AppError> stored_listing_rows(const std::filesystem::path& profile,
                                                                                 std::vector<std::string>* listed = nullptr);

// The same read from every manifest, trusting nothing kept: what the kept rows must always equal.
std::expected<std::vector<SessionListItem>, error::AppError> fresh_listing_rows(const std::filesystem::path& profile);

// Forgets the rows held in memory, as a restart does; the next call loads the cache file again.
void forget_listing_store();

}  // namespace app_core::sessions
