#include "app_core/sessions/session_tags.hpp"

#include <algorithm>
#include <limits>

#include "app_core/file_cache.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "jsonrec/utf8.hpp"
#include "logging/log.hpp"
#include "records/manifest_store.hpp"

namespace app_core::sessions {

std::vector<std::string> sessions_using_tag(const std::filesystem::path& profile, std::string_view tag_id) {
    std::vector<std::string> out;
    auto folders = sessions::list_session_dirs(profile / "sessions");
    if (!folders) return out;
    for (const auto& folder : *folders) {
        auto manifest = records::load_manifest(folder);
        if (manifest && std::ranges::find(manifest->tag_ids, tag_id) != manifest->tag_ids.end())
            out.push_back(jsonrec::lossy_utf8(folder.filename().string()));
    }
    return out;
}

std::expected<void, error::AppError> remove_tag_from_session(const std::filesystem::path& profile, std::string_view session_id,
                                                             std::string_view tag_id) {
    auto edited = edit_session_manifest(profile, session_id, [&](records::SessionManifest& m) {
        return std::erase(m.tag_ids, tag_id) > 0;
    });
    if (!edited) return std::unexpected(edited.error());
    return {};
}

std::expected<void, error::AppError> adjust_tag_use_counts(const std::filesystem::path& profile,
                                                           const std::vector<std::string>& tag_ids, std::int32_t delta) {
    if (tag_ids.empty()) return {};
    auto locked = file_cache::load_tags_locked(profile);
    if (!locked) return std::unexpected(locked.error());
    auto& file = locked->record;
    bool matched = false;
    for (auto& t : file.tags) {
        if (std::ranges::find(tag_ids, t.id) == tag_ids.end()) continue;
        const std::int64_t next = std::int64_t{t.use_count} + delta;
        t.use_count = static_cast<std::uint32_t>(std::clamp<std::int64_t>(next, 0, std::numeric_limits<std::uint32_t>::max()));
        matched = true;
    }
    if (!matched) return {};
    return file_cache::save_tags(profile, file);
}

void count_tags_of_new_session(const std::filesystem::path& profile, std::string_view session_id,
                               const std::vector<std::string>& tag_ids) {
    if (auto counted = adjust_tag_use_counts(profile, tag_ids, +1); !counted)
        logging::warn("app_core::sessions", "tag use counts for new session {}: {}", session_id, counted.error().message());
}

}  // namespace app_core::sessions
