#include "search_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "app_core/cache_file.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "app_core/commands/search/library_search.hpp"
#include "app_core/sessions/folder_watch.hpp"
#include "records/manifest_store.hpp"
#include "session_fields.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::search::detail {

namespace fs = std::filesystem;
using sessions::FolderWatch;

namespace {

constexpr std::string_view LOG_TARGET = "app_core::commands::search::index";
constexpr std::string_view FILE_NAME_LINE = "tamsu search cache 1\n";
// Every file read_fields reads besides the manifest.
constexpr std::array<std::string_view, 5> TEXT_FILES = {"transcript.md", "summary.json", "summary.md", "notes.md", "chapters.json"};
// The files whose changes the folders' watch counts: every file an entry is built from.
constexpr auto WATCHED_FILES = [] {
    std::array<std::string_view, TEXT_FILES.size() + 1> files{"manifest.json"};
    std::ranges::copy(TEXT_FILES, files.begin() + 1);
    return files;
}();
using TextStamps = std::array<std::optional<syncsafe::FileStamp>, TEXT_FILES.size()>;

struct Entry {
    syncsafe::FileStamp folder, manifest;
    TextStamps texts;
    bool settled = false;
    std::uint64_t seen = 0;
    IndexedSession session;
};
using Entries = std::unordered_map<std::string, Entry>;

cache_file::Kept<Entries>& index() {
    static cache_file::Kept<Entries> i;
    return i;
}

// Used under the index's lock.
FolderWatch& folder_watch() {
    static FolderWatch w(WATCHED_FILES);
    return w;
}

// A listed session folder with its text files' stamps, taken before anything of it is read so that a
// change while it is read shows next time.
struct StampedDir : sessions::SessionDir {
    TextStamps texts;
    bool changed = false;  // the folder's watch saw its files change: the entry is built again
};

// The entries of SESSIONS that are session folders, stamped. The files are read as themselves (a
// link counts as absent), so a link is stamped as one. A file that a kept entry found absent is not
// looked at while the folder's stamp holds: creating it would have changed the folder. The metadata
// reads are most of a search's time in a large library: a kept entry of a folder its watch calls
// quiet keeps its stamps unread, and the other folders are watched before they are stamped, relative
// to the sessions folder and spread over the processors.
std::vector<StampedDir> stamp_dirs(const fs::path& sessions, const std::vector<std::string>& names, const Entries& entries) {
    const int fd = ::open(sessions.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};  // as an unreadable listing
    FolderWatch& watch = folder_watch();
    struct stat self{};
    if (::fstat(fd, &self) == 0)
        watch.use(sessions, syncsafe::stamp_from(self));
    else
        watch.reset();
    watch.take_events();
    std::vector<std::optional<StampedDir>> stamped(names.size());
    std::vector<FolderWatch::Watch> watches(names.size());
    std::vector<char> reused(names.size(), 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, names.size(), 128), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const std::string& name = names[i];
            const auto kept = entries.find(name);
            const bool settled = kept != entries.end() && kept->second.settled;
            if (settled && watch.quiet(name)) {
                stamped[i] = StampedDir{{name, kept->second.folder, kept->second.manifest}, kept->second.texts};
                reused[i] = 1;
                continue;
            }
            watches[i] = watch.watch(name);
            auto dir = sessions::stamp_session_dir(fd, name);
            if (!dir) continue;
            StampedDir& d = stamped[i].emplace(StampedDir{std::move(*dir), {}});
            const bool trusted = settled && kept->second.folder == d.folder;
            for (std::size_t f = 0; f < TEXT_FILES.size(); ++f) {
                if (trusted && !kept->second.texts[f]) continue;
                struct stat st{};
                if (::fstatat(fd, (name + "/" + std::string(TEXT_FILES[f])).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    d.texts[f] = syncsafe::stamp_from(st);
            }
        }
    });
    ::close(fd);
    std::vector<StampedDir> out;
    out.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!stamped[i]) continue;
        if (!reused[i]) {
            stamped[i]->changed = watch.changed(names[i]);
            watch.stamped(names[i], watches[i]);
        }
        out.push_back(std::move(*stamped[i]));
    }
    return out;
}

Entry build(const fs::path& folder, const StampedDir& dir, std::int64_t started) {
    Entry e{dir.folder, dir.manifest, dir.texts, false, 0, {}};
    e.settled = cache_file::settled(dir.folder, started) && cache_file::settled(dir.manifest, started);
    for (const auto& s : e.texts)
        if (s && !cache_file::settled(*s, started)) e.settled = false;
    const auto manifest = records::load_manifest(folder);
    if (!manifest) return e;
    e.session.readable = true;
    e.session.created_at_unix_seconds = manifest->created_at_unix_seconds;
    e.session.title = manifest->title;
    e.session.tag_ids = manifest->tag_ids;
    auto fields = read_fields(folder, *manifest, {});
    for (auto& f : fields)
        if (!f.empty()) f = text::lower_each_char(f);
    e.session.texts = GramFilter::of(fields);
    return e;
}

void write_entry(cache_file::Writer& w, const Entry& e) {
    w.stamp(e.folder);
    w.stamp(e.manifest);
    for (const auto& s : e.texts) {
        w.flag(s.has_value());
        w.stamp(s.value_or(syncsafe::FileStamp{}));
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

std::pair<std::string, Entry> read_entry(cache_file::Reader& r) {
    std::pair<std::string, Entry> out;
    out.first = r.bytes();
    Entry& e = out.second;
    e.folder = r.stamp();
    e.manifest = r.stamp();
    for (auto& s : e.texts) {
        const bool present = r.flag();
        const auto stamp = r.stamp();
        if (present) s = stamp;
    }
    IndexedSession& s = e.session;
    s.readable = r.flag();
    s.created_at_unix_seconds = r.i64();
    const bool titled = r.flag();
    const std::string_view title = r.bytes();
    if (titled) s.title = std::string(title);
    for (std::uint64_t i = 0, n = r.count(8); i < n; ++i) s.tag_ids.emplace_back(r.bytes());
    const std::uint64_t bit_count = r.u64();
    const std::string_view bits = r.bytes();
    // A filter of another size would answer "absent" for what the texts hold.
    if (bit_count % 64 != 0 || bits.size() != bit_count / 8) r.fail();
    s.texts = GramFilter::from_bits(bit_count, bits, r.owner());
    return out;
}

Entries load(const fs::path& profile) { return cache_file::load<Entries>(profile / SEARCH_CACHE_FILE, FILE_NAME_LINE, read_entry); }

void save(const fs::path& profile, const Entries& entries) {
    cache_file::save(profile / SEARCH_CACHE_FILE, FILE_NAME_LINE, entries, write_entry, LOG_TARGET);
}

}  // namespace

void for_each_indexed(const fs::path& profile, const std::function<void(const std::string&, const IndexedSession&)>& visit) {
    const std::int64_t started = cache_file::now_ns();
    const fs::path sessions = profile / "sessions";
    const auto names = sessions::list_session_names(sessions);
    if (!names) return;  // as an unreadable listing: no sessions

    auto& ix = index();
    std::lock_guard lock(ix.mutex);
    Entries& entries = ix.of(profile, load);
    const auto stamped = stamp_dirs(sessions, *names, entries);
    const bool changed = cache_file::renew(
        entries, ix.round, stamped,
        [](const StampedDir& d, const Entry& e) { return !d.changed && e.folder == d.folder && e.manifest == d.manifest && e.texts == d.texts; },
        [&](const StampedDir& d) { return build(sessions / d.name, d, started); }, [&](const StampedDir& d, const Entry& e) { visit(d.name, e.session); });
    if (changed) save(profile, entries);
}

}  // namespace app_core::commands::search::detail

namespace app_core::commands::search {

void warm_search_index(const std::filesystem::path& profile) {
    detail::for_each_indexed(profile, [](const std::string&, const detail::IndexedSession&) {});
}

void forget_search_index() {
    auto& ix = detail::index();
    ix.forget();
    std::lock_guard lock(ix.mutex);
    detail::folder_watch().reset();
}

}  // namespace app_core::commands::search
