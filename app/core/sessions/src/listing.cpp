#include "app_core/sessions/listing.hpp"

#include <algorithm>
#include <mutex>

#include "app_core/file_cache.hpp"
#include "app_core/sessions/listing_cache.hpp"
#include "app_core/sessions/listing_store.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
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
    syncsafe::FileStamp stamp;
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

}  // namespace

std::expected<std::vector<SessionListItem>, AppError> list_sessions(const fs::path& profile) {
    const fs::path sessions = profile / "sessions";
    const auto stamp = syncsafe::stamp_of(sessions);
    if (!stamp) return std::vector<SessionListItem>{};
    const std::uint64_t generation = listing_generation();
    {
        std::lock_guard lock(cache().mutex);
        const auto& e = cache().entry;
        if (e && e->sessions == sessions && e->stamp == *stamp && e->generation == generation) return e->rows;
    }

    auto rows = stored_listing_rows(profile);
    if (!rows) return std::unexpected(rows.error());
    sort_newest_first(*rows);

    std::lock_guard lock(cache().mutex);
    cache().entry = Entry{sessions, *stamp, generation, *rows};
    return rows;
}

void sort_newest_first(std::vector<SessionListItem>& rows) {
    std::ranges::stable_sort(rows, std::ranges::greater{}, &SessionListItem::created_at_unix_seconds);
}

}  // namespace app_core::sessions
