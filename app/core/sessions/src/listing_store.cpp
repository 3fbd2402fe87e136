/*
 * Produces the rows of the session listing, either from a stored table of entries or straight from
 * the folders. The stored way lists the session folders with their stamps, renews the table under
 * its lock, reads again those folders that need it, and saves the table to the profile's cache
 * file when it changed. The fresh way reads every manifest and touches neither the table nor the
 * file. Both build rows with the same function, so they agree on which manifests give a row.
 */
#include "app_core/sessions/listing_store.hpp"

#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include "app_core/cache_file.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "records/manifest_store.hpp"
#include "records/manifest_views.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::sessions {

namespace fs = std::filesystem;
using error::AppError;

namespace {

constexpr std::string_view LOG_TARGET = "app_core::sessions::listing_store";
constexpr std::string_view FILE_NAME_LINE = "tamsu listing cache 1\n";
constexpr std::string_view FLAG_FILES[] = {"transcript.json", "transcript.dedup.json", "summary.md"};

struct Entry {
    syncsafe::FileStamp folder, manifest;
    bool settled = false;
    std::uint64_t seen = 0;
    std::optional<SessionListItem> row;  // none: the manifest does not read as the listing's view
};
using Entries = std::unordered_map<std::string, Entry>;

cache_file::Kept<Entries>& store() {
    static cache_file::Kept<Entries> s;
    return s;
}

// A manifest that cannot be loaded and one that does not parse both give no row, so the listing
// leaves that session out instead of failing as a whole.
std::optional<SessionListItem> row_of(const fs::path& folder) {
    auto bytes = records::load_manifest_text(folder);
    if (!bytes) return std::nullopt;
    auto m = records::listing::M::from_json(*bytes);
    if (!m) return std::nullopt;
    SessionListItem row{std::move(m->session_id),
                        m->created_at_unix_seconds,
                        m->finalized_at_unix_seconds,
                        records::total_duration(m->chunks),
                        std::move(m->title),
                        std::move(m->tag_ids)};
    row.has_transcript = sessions::is_file(folder / FLAG_FILES[0]);
    row.has_dedup = sessions::is_file(folder / FLAG_FILES[1]);
    row.has_summary = sessions::is_file(folder / FLAG_FILES[2]);
    row.interrupted = m->recovered();
    return row;
}

// Uses lstat because stat would follow the link and describe its target. A path that cannot be
// examined, such as a missing flag file, counts as no link.
bool is_link(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Entry read_entry(const fs::path& sessions, const sessions::SessionDir& dir, std::int64_t started) {
    const fs::path folder = sessions / dir.name;
    // The entry counts as settled only if both stamps are settled against `started`, the time
    // taken before the folders were listed.
    Entry e{dir.folder, dir.manifest, cache_file::settled(dir.folder, started) && cache_file::settled(dir.manifest, started), 0, row_of(folder)};
    // A flag file that is a link changes with its target, which neither stamp shows.
    for (auto name : FLAG_FILES)
        if (e.settled && is_link(folder / name)) e.settled = false;
    return e;
}

// The order and type of these fields are the file format, and read_row must mirror them. An
// optional value is written as a flag and then a value, even when it is absent: a row with no
// title writes false and an empty string.
void write_row(cache_file::Writer& w, const SessionListItem& r) {
    w.bytes(r.session_id);
    w.i64(r.created_at_unix_seconds);
    w.flag(r.finalized_at_unix_seconds.has_value());
    w.i64(r.finalized_at_unix_seconds.value_or(0));
    w.flag(r.duration_seconds.has_value());
    w.u64(r.duration_seconds.value_or(0));
    w.flag(r.title.has_value());
    w.bytes(r.title.value_or(""));
    w.u64(r.tag_ids.size());
    for (const auto& id : r.tag_ids) w.bytes(id);
    for (bool b : {r.has_transcript, r.has_dedup, r.has_summary, r.interrupted}) w.flag(b);
}

SessionListItem read_row(cache_file::Reader& r) {
    SessionListItem row;
    row.session_id = r.bytes();
    row.created_at_unix_seconds = r.i64();
    const bool finalized = r.flag();
    // Read whether or not the flag is set, since the writer always puts a value there; skipping it
    // would shift every later field. The duration and the title work the same way.
    const std::int64_t finalized_at = r.i64();
    if (finalized) row.finalized_at_unix_seconds = finalized_at;
    const bool timed = r.flag();
    const std::uint64_t duration = r.u64();
    if (timed) row.duration_seconds = duration;
    const bool titled = r.flag();
    const std::string_view title = r.bytes();
    if (titled) row.title = std::string(title);
    // The count is taken once, in the loop's initializer, and the ids follow it in stored order.
    for (std::uint64_t i = 0, n = r.count(8); i < n; ++i) row.tag_ids.emplace_back(r.bytes());
    row.has_transcript = r.flag();
    row.has_dedup = r.flag();
    row.has_summary = r.flag();
    row.interrupted = r.flag();
    return row;
}

Entries load(const fs::path& profile) {
    return cache_file::load<Entries>(profile / LISTING_CACHE_FILE, FILE_NAME_LINE, [](cache_file::Reader& r) {
        // The folder name comes first, as the key of the entry. `settled` and `seen` are not read
        // here, as the file does not carry them.
        std::pair<std::string, Entry> out{std::string(r.bytes()), {}};
        out.second.folder = r.stamp();
        out.second.manifest = r.stamp();
        if (r.flag()) out.second.row = read_row(r);
        return out;
    });
}

void save(const fs::path& profile, const Entries& entries) {
    cache_file::save(
        profile / LISTING_CACHE_FILE, FILE_NAME_LINE, entries,
        [](cache_file::Writer& w, const Entry& e) {
            w.stamp(e.folder);
            w.stamp(e.manifest);
            w.flag(e.row.has_value());
            if (e.row) write_row(w, *e.row);
        },
        LOG_TARGET);
}

}  // namespace

std::expected<std::vector<SessionListItem>, AppError> stored_listing_rows(const fs::path& profile, std::vector<std::string>* listed) {
    // Taken before the listing, so that the stamps are judged against a time no later than the
    // reads that follow.
    const std::int64_t started = cache_file::now_ns();
    auto dirs = sessions::list_stamped_session_dirs(profile / "sessions");
    if (!dirs) return std::unexpected(AppError::io(dirs.error().message()));

    auto& s = store();
    // Held until return, so that renewing the table, copying the rows and saving the file are one
    // step to other callers.
    std::lock_guard lock(s.mutex);
    Entries& entries = s.of(profile, load);
    std::vector<SessionListItem> rows;
    rows.reserve(dirs->size());
    // An entry fits its folder only while both the folder's and the manifest's stamps are equal to
    // the ones just listed.
    const bool changed = cache_file::renew(
        entries, s.round, *dirs, [](const sessions::SessionDir& dir, const Entry& e) { return e.folder == dir.folder && e.manifest == dir.manifest; },
        [&](const sessions::SessionDir& dir) { return read_entry(profile / "sessions", dir, started); },
        [&](const sessions::SessionDir& dir, const Entry& e) {
            // Receives the name of a folder even when its manifest gives no row, so `listed` can
            // be longer than the rows returned.
            if (listed) listed->push_back(dir.name);
            if (e.row) rows.push_back(*e.row);
        });
    if (changed) save(profile, entries);
    return rows;
}

std::expected<std::vector<SessionListItem>, AppError> fresh_listing_rows(const fs::path& profile) {
    auto folders = sessions::list_session_dirs(profile / "sessions");
    if (!folders) return std::unexpected(AppError::io(folders.error().message()));
    std::vector<SessionListItem> rows;
    rows.reserve(folders->size());
    for (const auto& folder : *folders)
        if (auto row = row_of(folder)) rows.push_back(std::move(*row));
    return rows;
}

void forget_listing_store() { store().forget(); }

}  // namespace app_core::sessions
