/*
 * Lists a profile's sessions, newest first, from the manifests in its session folders. One cached
 * result serves repeated calls while the folder, its stamp and the invalidation generation are
 * unchanged. Otherwise the folders are scanned again without holding the cache lock, and the new
 * rows replace the entry.
 */
#include "app_core/sessions/listing.hpp"

#include <algorithm>
#include <mutex>

#include "app_core/file_cache.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/listing_cache.hpp"
#include "app_core/sessions/session_transcript.hpp"
#include "records/manifest_views.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::sessions {

namespace fs = std::filesystem;
using error::AppError;

namespace {

// The one entry: the folder scanned, its stamp (time, size and inode, so a change within one
// timestamp tick still shows) and the invalidation generation read before the scan began, so a scan
// that an invalidation overtook is never reused.
struct Entry {
    fs::path sessions;
    file_cache::FileStamp stamp;
    std::uint64_t generation = 0;
    std::vector<SessionListItem> rows;
};

struct Cache {
    std::mutex mutex;
    std::optional<Entry> entry;
};

Cache& cache() {
    static Cache c;
    return c;
}

// A manifest that can't be read or parsed gives no row, so one damaged session drops out instead
// of failing the listing. The has_ flags come from files beside the manifest, not from its
// contents.
std::optional<SessionListItem> row_of(const fs::path& folder) {
    auto bytes = syncsafe::read_own_file(folder / "manifest.json");
    if (!bytes) return std::nullopt;
    auto m = records::listing::M::from_json(*bytes);
    if (!m) return std::nullopt;
    SessionListItem row{std::move(m->session_id),
                        m->created_at_unix_seconds,
                        m->finalized_at_unix_seconds,
                        records::total_duration(m->chunks),
                        std::move(m->title),
                        std::move(m->tag_ids)};
    row.has_transcript = sessions::is_file(folder / "transcript.json");
    row.has_dedup = sessions::is_file(folder / "transcript.dedup.json");
    row.has_summary = sessions::is_file(folder / "summary.md");
    row.interrupted = m->interrupted;
    return row;
}

}  // namespace

std::expected<std::vector<SessionListItem>, AppError> list_sessions(const fs::path& profile) {
    const fs::path sessions = profile / "sessions";
    const auto stamp = file_cache::stamp_of(sessions);
    if (!stamp) return std::vector<SessionListItem>{};
    // The folder's stamp doesn't change when a file inside a session is rewritten; the generation
    // covers that case. Both are read before the scan, so a change during it leaves an entry that
    // the next call rejects.
    const std::uint64_t generation = listing_generation();
    {
        std::lock_guard lock(cache().mutex);
        const auto& e = cache().entry;
        // The rows are copied while the lock is still held, since another thread may replace the
        // entry.
        if (e && e->sessions == sessions && e->stamp == *stamp && e->generation == generation) return e->rows;
    }

    auto folders = sessions::list_session_dirs(sessions);
    if (!folders) return std::unexpected(AppError::io(folders.error().message()));
    std::vector<SessionListItem> rows;
    rows.reserve(folders->size());
    for (const auto& folder : *folders)
        if (auto row = row_of(folder)) rows.push_back(std::move(*row));
    // Equal times keep the scan's order: 100, 300, 300 becomes 300, 300, 100 with the two 300s
    // unswapped.
    std::ranges::stable_sort(rows, std::ranges::greater{}, &SessionListItem::created_at_unix_seconds);

    std::lock_guard lock(cache().mutex);
    cache().entry = Entry{sessions, *stamp, generation, rows};
    return rows;
}

}  // namespace app_core::sessions
