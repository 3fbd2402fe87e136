#pragma once
// A session leaving the library: one rename takes its folder into sessions/.trash, so a crash leaves
// it listed whole or in the trash (which the start-up sweep empties), never listed half removed.
#include <filesystem>
#include <string_view>

#include "app_core/sessions/session_staging.hpp"
#include "syncsafe/error.hpp"

namespace app_core::sessions {

// A session folder out of the library, held until it is removed.
struct TrashedFolder {
    std::filesystem::path path;
    HeldFolder held;
};

// Moves FOLDER, a real directory of SESSIONS named after SESSION_ID, to sessions/.trash/<id>.<nonce>
// (a link is refused), then syncs both folders. The store's error when the trash cannot be made or
// the folder cannot be held or renamed; the folder is then left where it was.
syncsafe::Result<TrashedFolder> move_to_trash(const std::filesystem::path& sessions, const std::filesystem::path& folder,
                                              std::string_view session_id);

// Removes what a removal of SESSION_ID that a crash interrupted after its rename left in the trash
// (the entries nobody holds); true when there was some.
bool remove_trashed(const std::filesystem::path& sessions, std::string_view session_id);

}  // namespace app_core::sessions
