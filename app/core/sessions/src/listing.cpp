#include "app_core/sessions/listing.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "app_core/file_cache.hpp"
#include "app_core/sessions/folder_watch.hpp"
#include "app_core/sessions/listing_cache.hpp"
#include "app_core/sessions/listing_store.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/session_transcript.hpp"
#include "records/manifest_views.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/seam.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::sessions {

namespace fs = std::filesystem;
using error::AppError;

namespace {

// The files of a session folder a row is read from: a change to one, by another process as well,
// makes the kept rows stale although the sessions folder's own stamp holds.
constexpr std::string_view ROW_FILES[] = {"manifest.json", "transcript.json", "transcript.dedup.json", "summary.md"};

// The one entry: the folder scanned, its stamp (time, size and inode, so a change within one
// timestamp tick still shows), the invalidation generation and the count of the folders' watch events
// read before the scan began, so a scan that an invalidation or an edit overtook is never reused.
// Without a watch on every session folder the rows are read again each time (each folder's stamps
// still spare its manifest).
struct Entry {
    fs::path sessions;
    syncsafe::FileStamp stamp;
    std::uint64_t generation = 0;
    std::uint64_t heard = 0;
    bool watched = false;
    std::vector<SessionListItem> rows;
};

// Held through a whole listing: the watch is used by one listing at a time.
struct Cache {
    std::mutex mutex;
    std::optional<Entry> entry;
    FolderWatch watch{ROW_FILES};
};

Cache& cache() {
    static Cache c;
    return c;
}

// Watches every entry of SESSIONS that its watch does not vouch for yet, before the scan reads it;
// answers whether each one that may be a session folder is now watched. An entry that is no folder
// (a stray file, a link) cannot become one without a change to the sessions folder's stamp.
bool arm(FolderWatch& watch, const fs::path& sessions) {
    auto names = list_session_names(sessions);
    if (!names) return false;
    std::vector<FolderWatch::Watch> watches(names->size());
    std::vector<char> blind(names->size(), 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, names->size(), 128), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            if (watch.quiet((*names)[i])) continue;
            if (syncsafe::seam::injected_fault(syncsafe::seam::Step::Watch, sessions / (*names)[i]) != 0) {
                blind[i] = 1;
                continue;
            }
            errno = 0;
            watches[i] = watch.watch((*names)[i]);
            blind[i] = watches[i].wd < 0 && errno != ENOTDIR;
        }
    });
    bool all = true;
    for (std::size_t i = 0; i < names->size(); ++i) {
        if (watches[i].wd >= 0) watch.stamped((*names)[i], watches[i]);
        all = all && !blind[i];
    }
    return all;
}

}  // namespace

std::expected<std::vector<SessionListItem>, AppError> list_sessions(const fs::path& profile) {
    const fs::path sessions = profile / "sessions";
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    const auto stamp = syncsafe::stamp_of(sessions);
    if (!stamp) return std::vector<SessionListItem>{};
    const std::uint64_t generation = listing_generation();
    c.watch.use(sessions, *stamp);
    c.watch.take_events();
    const std::uint64_t heard = c.watch.heard();
    if (const auto& e = c.entry; e && e->watched && e->sessions == sessions && e->stamp == *stamp && e->generation == generation &&
                                 e->heard == heard)
        return e->rows;

    // Armed before the rows are read: an edit from now on is heard by the next listing.
    const bool armed = arm(c.watch, sessions);
    std::vector<std::string> listed;
    auto rows = stored_listing_rows(profile, &listed);
    if (!rows) return std::unexpected(rows.error());
    sort_newest_first(*rows);
    const bool watched = armed && std::ranges::all_of(listed, [&](const std::string& name) { return c.watch.quiet(name); });
    c.entry = Entry{sessions, *stamp, generation, heard, watched, *rows};
    return rows;
}

void sort_newest_first(std::vector<SessionListItem>& rows) {
    std::ranges::stable_sort(rows, std::ranges::greater{}, &SessionListItem::created_at_unix_seconds);
}

}  // namespace app_core::sessions
