/*
 * Finds the sessions that carry a tag and takes a tag off one session. Both work on the manifests
 * themselves; there is no index from tags to sessions, so a search reads every listed manifest.
 */
#include "app_core/sessions/session_tags.hpp"

#include <algorithm>

#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "jsonrec/utf8.hpp"

namespace app_core::sessions {

// Returns folder names, not the ids stored in the manifests. A session whose manifest can't be
// read is passed over, and a failed listing gives an empty result.
std::vector<std::string> sessions_using_tag(const std::filesystem::path& profile, std::string_view tag_id) {
    std::vector<std::string> out;
    auto folders = sessions::list_session_dirs(profile / "sessions");
    if (!folders) return out;
    for (const auto& folder : *folders) {
        auto manifest = read_session_manifest(folder);
        if (manifest && std::ranges::find(manifest->tag_ids, tag_id) != manifest->tag_ids.end())
            out.push_back(jsonrec::lossy_utf8(folder.filename().string()));
    }
    return out;
}

std::expected<void, error::AppError> remove_tag_from_session(const std::filesystem::path& profile, std::string_view session_id,
                                                             std::string_view tag_id) {
    // The callback tells the editor whether the manifest changed. Repeated copies of the tag are
    // all erased in one pass.
    auto edited = edit_session_manifest(profile, session_id, [&](records::SessionManifest& m) {
        return std::erase(m.tag_ids, tag_id) > 0;
    });
    if (!edited) return std::unexpected(edited.error());
    return {};
}

}  // namespace app_core::sessions
