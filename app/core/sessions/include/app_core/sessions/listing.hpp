#pragma once
// The library view's rows: one per session folder whose manifest reads, newest first. The rows are
// kept for the process and reused while the sessions folder is unchanged, no "library:changed" has
// been sent since the scan began and a kernel watch on each session folder has seen no change to a
// file the rows are read from (another process's edit included).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_core/error.hpp"
#include "jsonrec/codec.hpp"

namespace app_core::sessions {

struct SessionListItem {
    std::string session_id;  // the manifest's, not the folder's name
    std::int64_t created_at_unix_seconds = 0;
    std::optional<std::int64_t> finalized_at_unix_seconds;
    std::optional<std::uint64_t> duration_seconds;  // the chunks' durations added; none when 0
    std::optional<std::string> title;
    std::vector<std::string> tag_ids;
    bool has_transcript = false;  // transcript.json is a file
    bool has_dedup = false;       // transcript.dedup.json is a file
    bool has_summary = false;     // summary.md is a file
    bool interrupted = false;
    bool operator==(const SessionListItem&) const = default;
};

// The rows of <profile>/sessions sorted by creation time, newest first (ties keep the folder order).
// A missing or unreadable sessions folder gives none; a folder that cannot be listed is Io. A session
// whose manifest cannot be read as the listing's view is left out without a word.
std::expected<std::vector<SessionListItem>, error::AppError> list_sessions(const std::filesystem::path& profile);

// By creation time, newest first; equal times keep their order.
void sort_newest_first(std::vector<SessionListItem>& rows);

}  // namespace app_core::sessions

template <>
struct jsonrec::Record<app_core::sessions::SessionListItem> {
    using T = app_core::sessions::SessionListItem;
    static constexpr std::string_view name = "struct SessionListItem";
    static constexpr auto fields = std::make_tuple(
        field("session_id", &T::session_id), field("created_at_unix_seconds", &T::created_at_unix_seconds),
        field("finalized_at_unix_seconds", &T::finalized_at_unix_seconds), field("duration_seconds", &T::duration_seconds),
        field("title", &T::title), field("tag_ids", &T::tag_ids), field("has_transcript", &T::has_transcript),
        field("has_dedup", &T::has_dedup), field("has_summary", &T::has_summary), field("interrupted", &T::interrupted));
};
