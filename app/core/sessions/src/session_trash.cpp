/*
 * Deletes sessions in two steps: a rename into the trash folder takes the session out of the
 * library at once, and the slower removal of its files can follow. The lock taken on the folder
 * travels with it, which keeps others from removing the entry while its holder is at work.
 */
#include "app_core/sessions/session_trash.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <string>

#include "records/uuid.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::sessions {

namespace fs = std::filesystem;

namespace {

// The id as it starts a trash entry's name, short enough for the suffix to fit a file name.
std::string_view trash_stem(std::string_view session_id) { return session_id.substr(0, 200); }

}  // namespace

syncsafe::Result<TrashedFolder> move_to_trash(const fs::path& sessions, const fs::path& folder, std::string_view session_id) {
    const fs::path trash = sessions / TRASH_FOLDER;
    if (auto made = syncsafe::create_dir_all(trash); !made) return std::unexpected(made.error());
    // Locked before the rename: the lock belongs to the open folder, not its path, so it still
    // holds under the new name.
    auto held = hold_folder(folder);
    if (!held) return std::unexpected(held.error());
    auto nonce = records::draw_uuid_v4();
    // Id "abc" with a nonce starting "1b4e28ba" becomes "abc.1b4e28ba", so the same id can be
    // trashed more than once.
    fs::path aside = trash / fmt::format("{}.{}", trash_stem(session_id), nonce ? nonce->substr(0, 8) : std::to_string(::getpid()));
    if (auto moved = syncsafe::rename(folder, aside); !moved) return std::unexpected(moved.error());
    (void)syncsafe::sync_dir(sessions);
    (void)syncsafe::sync_dir(trash);
    return TrashedFolder{std::move(aside), std::move(*held)};
}

bool remove_trashed(const fs::path& sessions, std::string_view session_id) {
    const fs::path trash = sessions / TRASH_FOLDER;
    // Through the trash's own handle: a linked trash is not walked.
    auto items = syncsafe::list_folder(trash);
    if (!items) return false;
    bool found = false;
    // Cut by the same trash_stem as in move_to_trash, or long ids would not match. The dot keeps
    // "abc" from matching "abcd.1b4e28ba".
    const std::string prefix = std::string(trash_stem(session_id)) + ".";
    for (const auto& item : *items) {
        if (!item.name.starts_with(prefix)) continue;
        auto held = hold_folder(trash / item.name);
        // An entry someone else holds is left to its holder and does not count as found.
        if (!held) continue;
        if (syncsafe::remove_dir_all(trash / item.name)) found = true;
    }
    return found;
}

}  // namespace app_core::sessions
