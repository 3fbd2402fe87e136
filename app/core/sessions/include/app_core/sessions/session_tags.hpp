#pragma once
// Which sessions hold a tag, taking a tag off one session, and the tags' use counts.
//
// A tag's use count is the number of listed sessions whose manifest carries it: the manifests are
// the one truth, and the `use_count` kept in tags.json is a cache of it. Whatever changes which
// sessions carry which tags (assigning tags, the record form, an import, a note, deleting or
// cancelling a meeting) marks the counts as changing before its first write and counts again after
// its last; a change a crash or a failure cut short leaves its mark, and the next reader that shows
// counts, or the start-up sweep, counts again. The sweep also counts again unconditionally, so no
// earlier drift outlives a restart.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/file_cache.hpp"
#include "app_core/sessions/session_staging.hpp"
#include "records/tags.hpp"

namespace app_core::sessions {

// <profile>/<this>/<nonce>: one folder per change under way, held by its owner while it runs.
inline constexpr std::string_view TAG_COUNT_MARKS = "tag-counts.pending";

// The folder names of the sessions whose manifest lists the tag, in folder order. Sessions whose
// manifest cannot be read are not counted; a library that cannot be listed holds none. Never fails.
std::vector<std::string> sessions_using_tag(const std::filesystem::path& profile, std::string_view tag_id);

// Removes every occurrence of the tag from the session's `tag_ids` under the session's manifest lock;
// a manifest without it is left untouched. The errors of edit_session_manifest.
std::expected<void, error::AppError> remove_tag_from_session(const std::filesystem::path& profile, std::string_view session_id,
                                                             std::string_view tag_id);

// One change to which sessions carry which tags, from before its first write to after its last.
// Made with `changes` false it marks and counts nothing (a meeting started without tags).
class TagUseChange {
public:
    explicit TagUseChange(std::filesystem::path profile, bool changes = true);
    TagUseChange(const TagUseChange&) = delete;
    TagUseChange& operator=(const TagUseChange&) = delete;
    // Releases the mark's hold: a mark not finished stays for the next reader or the sweep.
    ~TagUseChange();

    // Counts again under the tags store lock, saves tags.json when a count differs, and clears the
    // mark. The errors of reading or writing tags.json, or Io when the library cannot be listed.
    std::expected<void, error::AppError> finish();
    // The same for a caller that holds the store already: the counts are set in its record, which is
    // then saved whatever changed.
    std::expected<void, error::AppError> finish(file_cache::Locked<records::TagsFile>& tags);

private:
    void clear_mark();
    std::filesystem::path profile_;
    bool changes_ = false;
    std::filesystem::path mark_;  // empty when it could not be made
    HeldFolder held_;
};

// Sets every tag's count in FILE to the sessions carrying it; true when one changed. Io when the
// library cannot be listed (a missing sessions folder holds none).
std::expected<bool, error::AppError> count_tag_uses(const std::filesystem::path& profile, records::TagsFile& file);

// tags.json for the readers that show counts: counted again first when a change was left unfinished.
std::expected<records::TagsFile, error::AppError> load_counted_tags(const std::filesystem::path& profile);

// The start-up sweep's part: counts again and clears the marks nobody holds. Failures are logged.
void settle_tag_counts(const std::filesystem::path& profile);

}  // namespace app_core::sessions
