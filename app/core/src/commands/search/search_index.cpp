/*
 * Keeps, for one profile at a time, a searchable digest of every session folder: manifest fields
 * plus a GramFilter over the lowered texts. for_each_indexed lists the folders, loads the cache
 * file when the profile changes, rebuilds entries whose file stamps differ and hands each session
 * to the caller's visitor. The entries live in a single process-wide Index guarded by its mutex,
 * and the cache file is written again only after a change. write_entry and read_entry define the
 * record layout together, so they must be changed as a pair.
 */
#include "search_index.hpp"

#include <array>
#include <mutex>
#include <unordered_map>

#include "app_core/commands/cache_file.hpp"
#include "app_core/commands/library/list_session_dirs.hpp"
#include "app_core/commands/library/session_manifest.hpp"
#include "app_core/commands/search/library_search.hpp"
#include "session_fields.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::search::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view LOG_TARGET = "app_core::commands::search::index";
constexpr std::string_view FILE_NAME_LINE = "tamsu search cache 1\n";
// Every file read_fields reads besides the manifest.
constexpr std::array<std::string_view, 5> TEXT_FILES = {"transcript.md", "summary.json", "summary.md", "notes.md", "chapters.json"};
using TextStamps = std::array<std::optional<file_cache::FileStamp>, TEXT_FILES.size()>;

// What is remembered of one session, with the stamps that tell whether it still holds. An empty
// slot in texts means that file had no stamp, so a file that appears later also makes the entry
// differ.
struct Entry {
    file_cache::FileStamp folder, manifest;
    TextStamps texts;
    bool settled = false;
    IndexedSession session;
};
using Entries = std::unordered_map<std::string, Entry>;

struct Index {
    std::mutex mutex;
    std::optional<fs::path> profile;
    Entries entries;
};

Index& index() {
    static Index i;
    return i;
}

// The files are read as themselves (a link counts as absent), so a link is stamped as one.
TextStamps text_stamps(const fs::path& folder) {
    TextStamps out;
    for (std::size_t i = 0; i < TEXT_FILES.size(); ++i) out[i] = file_cache::link_stamp_of(folder / TEXT_FILES[i]);
    return out;
}

// Stamped before anything is read, so that a change while it is read shows next time.
Entry build(const recordings::SessionDir& dir, std::int64_t started) {
    Entry e{dir.folder, dir.manifest, text_stamps(dir.path), false, {}};
    // One unsettled stamp is enough to leave the whole entry unsettled, while an absent text file
    // has no stamp to judge and does not count against it.
    e.settled = cache_file::settled(dir.folder, started) && cache_file::settled(dir.manifest, started);
    for (const auto& s : e.texts)
        if (s && !cache_file::settled(*s, started)) e.settled = false;
    const auto manifest = session::read_session_manifest(dir.path);
    // The entry still carries its stamps here, and those are what for_each_indexed compares, so a
    // later change to the manifest is noticed.
    if (!manifest) return e;
    e.session.readable = true;
    e.session.created_at_unix_seconds = manifest->created_at_unix_seconds;
    e.session.title = manifest->title;
    e.session.tag_ids = manifest->tag_ids;
    auto fields = read_fields(dir.path, *manifest, {});
    // The filter is built from lowered text, so whatever is tested against it has to go through
    // the same lowering.
    for (auto& f : fields)
        if (!f.empty()) f = lower_case(f);
    e.session.texts = GramFilter::of(fields);
    return e;
}

void write_entry(cache_file::Writer& w, const Entry& e) {
    w.stamp(e.folder);
    w.stamp(e.manifest);
    for (const auto& s : e.texts) {
        // An absent file is written as a false flag and a blank stamp, so each text takes the same
        // two fields.
        w.flag(s.has_value());
        w.stamp(s.value_or(file_cache::FileStamp{}));
    }
    const IndexedSession& s = e.session;
    w.flag(s.readable);
    w.i64(s.created_at_unix_seconds);
    w.flag(s.title.has_value());
    w.bytes(s.title.value_or(""));
    w.u64(s.tag_ids.size());
    for (const auto& id : s.tag_ids) w.bytes(id);
    w.u64(s.texts.bit_count());
    w.bytes(s.texts.bits());
}

// Reads the session's key first, which write_entry does not write itself, and then the fields in
// exactly the order used there.
std::pair<std::string, Entry> read_entry(cache_file::Reader& r) {
    std::pair<std::string, Entry> out;
    out.first = r.bytes();
    Entry& e = out.second;
    e.folder = r.stamp();
    e.manifest = r.stamp();
    for (auto& s : e.texts) {
        const bool present = r.flag();
        // Read even when the flag is false, or the reader would fall out of step with the record.
        const auto stamp = r.stamp();
        if (present) s = stamp;
    }
    IndexedSession& s = e.session;
    s.readable = r.flag();
    s.created_at_unix_seconds = r.i64();
    const bool titled = r.flag();
    const std::string_view title = r.bytes();
    if (titled) s.title = std::string(title);
    // The count is read once, in the loop's initializer, because it sits in the record just before
    // the ids.
    for (std::uint64_t i = 0, n = r.count(8); i < n; ++i) s.tag_ids.emplace_back(r.bytes());
    // Held in a local because C++ leaves the evaluation order of function arguments open, and the
    // count precedes the bits in the record.
    const std::uint64_t bit_count = r.u64();
    s.texts = GramFilter::from_bits(bit_count, std::string(r.bytes()));
    return out;
}

Entries load(const fs::path& profile) { return cache_file::load<Entries>(profile / SEARCH_CACHE_FILE, FILE_NAME_LINE, read_entry); }

void save(const fs::path& profile, const Entries& entries) {
    cache_file::save(profile / SEARCH_CACHE_FILE, FILE_NAME_LINE, entries, write_entry, LOG_TARGET);
}

}  // namespace

void for_each_indexed(const fs::path& profile, const std::function<void(const fs::path&, const IndexedSession&)>& visit) {
    // Taken before the listing, so that no stamp is judged against a time later than the moment it
    // was read.
    const std::int64_t started = cache_file::now_ns();
    const auto dirs = recordings::list_stamped_session_dirs(profile / "sessions");
    if (!dirs) return;  // as an unreadable listing: no sessions

    Index& ix = index();
    // Held while visit runs too. The mutex is not recursive, so a visitor must not call
    // for_each_indexed or forget_search_index.
    std::lock_guard lock(ix.mutex);
    if (ix.profile != profile) {
        ix.entries = load(profile);
        ix.profile = profile;
    }
    const bool changed = cache_file::renew(
        ix.entries, *dirs,
        [](const recordings::SessionDir& dir, const Entry& e) {
            // The two stamps from the listing are compared first, so the five text files are
            // stamped again only when those agree.
            return e.folder == dir.folder && e.manifest == dir.manifest && e.texts == text_stamps(dir.path);
        },
        [&](const recordings::SessionDir& dir) { return build(dir, started); }, [&](const recordings::SessionDir& dir, const Entry& e) { visit(dir.path, e.session); });
    if (changed) save(profile, ix.entries);
}

// Drops only the copy in memory. With the profile reset, the next for_each_indexed loads the cache
// file again.
void forget_search_index() {
    std::lock_guard lock(index().mutex);
    index().profile.reset();
    index().entries.clear();
}

}  // namespace app_core::commands::search::detail
