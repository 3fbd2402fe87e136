#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <dirent.h>

#include "logging/log.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/lock.hpp"
#include "syncsafe/open_input.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/seam.hpp"
#include "syncsafe/sync_batch.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/utf8.hpp"

namespace syncsafe {
namespace {

using seam::Step;

std::unexpected<Error> os_error(int err) { return std::unexpected(Error::from_errno(err)); }

// Files are read only when they are regular files, opened without waiting: a FIFO or a device put
// where a profile or session file belongs is refused instead of hanging the reader.
Result<File> open_input(Step step, const fs::path& path) {
    if (int e = seam::injected_fault(step, path)) return os_error(e);
    return open_regular(path);
}

// Opened as every writer opens a file, then truncated: only a file that passed the checks loses its
// content.
Result<File> open_truncated(Step step, const fs::path& path, detail::Chooser chooser = detail::Chooser::program) {
    auto file = detail::open_for_writing(step, path, O_WRONLY, chooser);
    if (file && ::ftruncate(file->fd(), 0) != 0) return os_error(errno);
    return file;
}

// One try of a whole-file write: create or truncate, write, close.
Result<void> write_once(const fs::path& path, std::span<const std::string_view> pieces, detail::Chooser chooser) {
    auto file = open_truncated(Step::Write, path, chooser);
    if (!file) return std::unexpected(file.error());
    for (const auto piece : pieces)
        if (auto w = file->write_all(piece); !w) return w;
    return file->close();
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder of an atomic write, held from the temporary file's creation to the rename's flush, and
// the names of both in it.
struct AtomicPlace {
    Entry target;
    std::string temp_name;
    int at() const { return target.at(); }
};

// Opens the temporary file and takes its lock. Another process may have renamed the file we waited
// on into place meanwhile; then the lock is on their target, so open the name again.
Result<File> open_locked_temp(const AtomicPlace& place, const fs::path& tmp) {
    for (;;) {
        // The temporary name may hold a planted link or hard link: writing through it would empty
        // and rewrite a file outside the folder, so it is refused like any other own file.
        if (int e = seam::injected_fault(Step::Write, tmp)) return os_error(e);
        auto opened = ::openat(place.at(), place.temp_name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        auto file = detail::require_own(opened >= 0 ? Result<File>(File(opened)) : os_error(errno), tmp);
        if (!file) return file;
        if (auto locked = detail::flock_exclusive(*file, tmp); !locked) return std::unexpected(locked.error());
        struct stat held{}, named{};
        if (::fstat(file->fd(), &held) != 0) return os_error(errno);
        if (::fstatat(place.at(), place.temp_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
            if (same_file(held, named)) return file;
        } else if (errno != ENOENT) {
            return os_error(errno);
        }
    }
}

Result<void> fill_temp(File& file, const fs::path& tmp, std::span<const std::byte> bytes) {
    if (::ftruncate(file.fd(), 0) != 0) return os_error(errno);
    if (auto w = file.write_all(bytes); !w) return w;
    if (defer_file_sync(file.fd(), tmp)) return {};
    if (int e = seam::injected_fault(Step::SyncFile, tmp)) return os_error(e);
    return file.sync();
}

void discard_temp(const AtomicPlace& place) { ::unlinkat(place.at(), place.temp_name.c_str(), 0); }

// One try of the temporary file of an atomic write: under its lock, truncated only now, written and
// flushed to disk. The lock stays held (the file stays open) until the rename is done. A failed try
// removes the file while still holding it, never another writer's.
Result<File> write_temp_once(const AtomicPlace& place, const fs::path& tmp, std::span<const std::byte> bytes) {
    auto file = open_locked_temp(place, tmp);
    if (!file) return file;
    if (auto filled = fill_temp(*file, tmp, bytes); !filled) {
        discard_temp(place);
        return std::unexpected(filled.error());
    }
    return file;
}

std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

fs::path parent_or_current(const fs::path& p) {
    auto parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// A new folder's name lives in its parent: flush the parent, or a power loss can take the folder
// (and files synced inside it) away. The folder exists either way, so a failure only warns.
void sync_new_entry(const fs::path& created) {
    if (defer_dir_sync(parent_or_current(created))) return;
    if (auto synced = sync_dir(parent_or_current(created)); !synced)
        logging::warn("syncsafe", "syncsafe: created {}, but flushing its parent folder failed: {}", created.string(),
                      synced.error().message());
}

}  // namespace

bool is_transient(const Error& error) {
    switch (error.os_code()) {
        case EACCES:
        case EPERM:
        case EINTR:
        case EBUSY: return true;
        default: return false;
    }
}

fs::path temp_path(const fs::path& target) {
    fs::path tmp = target;
    tmp += ".tmp";
    return tmp;
}

namespace {

enum class Replace : bool { no, yes };

// Renames the temporary file onto a name that must be free. A file system that cannot rename so
// takes a second name instead, which fails just the same where one exists.
int rename_noreplace(const AtomicPlace& place) {
    if (::renameat2(place.at(), place.temp_name.c_str(), place.at(), place.target.name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    if (::linkat(place.at(), place.temp_name.c_str(), place.at(), place.target.name.c_str(), 0) != 0) return errno;
    discard_temp(place);
    return 0;
}

Result<void> write_atomic_as(const fs::path& target, std::span<const std::byte> contents, Replace replace) {
    const fs::path tmp = temp_path(target);
    // One handle of the folder for the whole write: a folder swapped for a link meanwhile leaves the
    // temporary file and the rename where they were checked.
    auto entry = retry([&] { return entry_of(target); });
    if (!entry) return std::unexpected(entry.error());
    AtomicPlace place{std::move(*entry), {}};
    place.temp_name = place.target.name + ".tmp";
    // Every writer of the target uses this one temporary name; its lock keeps a second writer (of any
    // process) from truncating the file between our write and our rename.
    auto held = retry([&] { return write_temp_once(place, tmp, contents); });
    if (!held) return std::unexpected(held.error());
    auto renamed = retry([&]() -> Result<void> {
        if (int e = seam::injected_fault(Step::Rename, target)) return os_error(e);
        if (replace == Replace::no) {
            if (int e = rename_noreplace(place)) return os_error(e);
        } else if (::renameat(place.at(), place.temp_name.c_str(), place.at(), place.target.name.c_str()) != 0) {
            return os_error(errno);
        }
        return {};
    });
    if (!renamed) {
        discard_temp(place);
        return renamed;
    }
    (void)held->close();
    // The rename itself lives in the directory; flush it too, or a power loss can undo it. The new
    // content is in place by now, so a failure here does not make the write a failure.
    if (defer_dir_sync(parent_or_current(target))) return {};
    if (auto synced = sync_dir(parent_or_current(target)); !synced)
        logging::warn("syncsafe", "syncsafe: {} written, but flushing its folder failed: {}", target.string(),
                      synced.error().message());
    return {};
}

}  // namespace

Result<void> write_atomic(const fs::path& target, std::string_view contents) {
    return write_atomic(target, bytes_of(contents));
}

Result<void> write_atomic(const fs::path& target, std::span<const std::byte> contents) {
    return write_atomic_as(target, contents, Replace::yes);
}

Result<void> write_atomic_new(const fs::path& target, std::string_view contents) {
    return write_atomic_as(target, bytes_of(contents), Replace::no);
}

Result<void> write(const fs::path& path, std::string_view contents) { return write(path, std::span(&contents, 1)); }

Result<void> write(const fs::path& path, std::span<const std::byte> contents) {
    return write(path, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

Result<void> write(const fs::path& path, std::span<const std::string_view> pieces) {
    return retry([&] { return write_once(path, pieces, detail::Chooser::program); });
}

Result<void> write_chosen(const fs::path& path, std::string_view contents) {
    return retry([&] { return write_once(path, std::span(&contents, 1), detail::Chooser::user); });
}

namespace {

// A whole file on the schedule, opened by `open_file` once the seam lets the try through.
template <class OpenFile>
Result<std::string> read_whole(const fs::path& path, OpenFile open_file) {
    return retry([&]() -> Result<std::string> {
        if (int e = seam::injected_fault(Step::Read, path)) return os_error(e);
        auto file = open_file(path);
        if (!file) return std::unexpected(file.error());
        return file->read_to_end();
    });
}

Result<std::string> utf8_only(Result<std::string> bytes) {
    if (bytes && !text::valid_utf8(*bytes)) return std::unexpected(Error::invalid_data("stream did not contain valid UTF-8"));
    return bytes;
}

}  // namespace

Result<std::string> read(const fs::path& path) {
    return read_whole(path, [](const fs::path& p) { return open_regular(p); });
}
Result<std::string> read_to_string(const fs::path& path) { return utf8_only(read(path)); }
Result<std::string> read_own_file(const fs::path& path) { return read_whole(path, open_own_file); }
Result<std::string> read_own_text(const fs::path& path) { return utf8_only(read_own_file(path)); }

namespace {

Result<void> create_plain_dirs(const fs::path& path);

// Beneath a boundary the folders are made and entered one at a time from the boundary's handle,
// so a link on the way (one planted in a folder's place too) is refused and nothing is made
// through it.
Result<void> create_dirs_beneath(const detail::Beneath& beneath) {
    if (auto top = create_plain_dirs(beneath.root); !top) return top;
    auto here = open_folder(beneath.root, O_PATH);
    if (!here) return std::unexpected(here.error());
    fs::path walked = beneath.root;
    for (const auto& part : beneath.relative) {
        walked /= part;
        const bool made = ::mkdirat(here->fd(), part.c_str(), 0777) == 0;
        if (!made && errno != EEXIST) return os_error(errno);
        const int fd = ::openat(here->fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            struct stat st{};
            if (::fstatat(here->fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return refuse_link(walked);
            return os_error(err);
        }
        if (made) sync_new_entry(walked);
        here = File(fd);
    }
    return {};
}

Result<void> create_plain_dirs(const fs::path& path) {
    // The missing folders, outermost first.
    std::vector<fs::path> missing;
    for (fs::path p = path.lexically_normal(); !p.empty(); p = p.parent_path()) {
        if (p.filename().empty()) p = p.parent_path();
        struct stat st{};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
            break;
        }
        if (errno != ENOENT) return os_error(errno);
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0) {
            // Another process may have created it in between.
            struct stat st{};
            if (errno == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            return os_error(errno);
        }
        sync_new_entry(*it);
    }
    return {};
}

// Removes the folder `name` of the folder `at` and all it holds, each step through the handle of
// the folder it is in: a link inside is removed itself, never followed.
Result<void> remove_tree_at(int at, const char* name) {
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    File folder(fd);
    File listed(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!listed.is_open()) return os_error(errno);
    DIR* stream = ::fdopendir(listed.fd());
    if (!stream) return os_error(errno);
    listed.release();  // the stream's now
    Result<void> result;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(stream);
        if (!d) {
            if (errno != 0) result = os_error(errno);
            break;
        }
        const std::string_view child = d->d_name;
        if (child == "." || child == "..") continue;
        struct stat st{};
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        Result<void> r;
        if (S_ISDIR(st.st_mode)) r = remove_tree_at(fd, d->d_name);
        else if (::unlinkat(fd, d->d_name, 0) != 0 && errno != ENOENT) r = os_error(errno);
        if (!r && result) result = r;
    }
    ::closedir(stream);
    if (!result) return result;
    if (::unlinkat(at, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return os_error(errno);
    return {};
}

}  // namespace

Result<void> create_dir_all(const fs::path& path) {
    return retry([&]() -> Result<void> {
        if (int e = seam::injected_fault(Step::CreateDirAll, path)) return os_error(e);
        if (auto beneath = detail::beneath_boundary(path)) return create_dirs_beneath(*beneath);
        return create_plain_dirs(path);
    });
}

Result<void> create_dir(const fs::path& path) {
    return retry([&]() -> Result<void> {
        if (int e = seam::injected_fault(Step::CreateDir, path)) return os_error(e);
        auto entry = entry_of(path);
        if (!entry) return std::unexpected(entry.error());
        if (::mkdirat(entry->at(), entry->name.c_str(), 0777) != 0) return os_error(errno);
        sync_new_entry(path);
        return {};
    });
}

Result<void> remove_file(const fs::path& path) {
    return retry([&]() -> Result<void> {
        if (int e = seam::injected_fault(Step::RemoveFile, path)) return os_error(e);
        auto entry = entry_of(path);
        if (!entry) return std::unexpected(entry.error());
        if (::unlinkat(entry->at(), entry->name.c_str(), 0) != 0) return os_error(errno);
        return {};
    });
}

Result<void> remove_dir_all(const fs::path& path) {
    return retry([&]() -> Result<void> {
        if (int e = seam::injected_fault(Step::RemoveDirAll, path)) return os_error(e);
        auto entry = entry_of(path);
        if (!entry) return std::unexpected(entry.error());
        struct stat st{};
        if (::fstatat(entry->at(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
        if (S_ISLNK(st.st_mode)) {
            // A link to a folder is removed itself; what it points to is not ours to delete.
            if (::unlinkat(entry->at(), entry->name.c_str(), 0) != 0) return os_error(errno);
            return {};
        }
        if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
        return remove_tree_at(entry->at(), entry->name.c_str());
    });
}

Result<void> remove_empty_dir(const fs::path& path) {
    auto entry = entry_of(path);
    if (!entry) return std::unexpected(entry.error());
    if (::unlinkat(entry->at(), entry->name.c_str(), AT_REMOVEDIR) != 0) return os_error(errno);
    return {};
}

Result<void> rename(const fs::path& from, const fs::path& to) {
    return retry([&]() -> Result<void> {
        if (int e = seam::injected_fault(Step::Rename, to)) return os_error(e);
        auto source = entry_of(from);
        if (!source) return std::unexpected(source.error());
        auto dest = entry_of(to);
        if (!dest) return std::unexpected(dest.error());
        if (::renameat(source->at(), source->name.c_str(), dest->at(), dest->name.c_str()) != 0) return os_error(errno);
        return {};
    });
}

Result<File> open(const fs::path& path) {
    return retry([&] { return open_input(Step::Open, path); });
}

Result<File> create(const fs::path& path) {
    return retry([&] { return open_truncated(Step::Create, path); });
}

Result<File> open_append(const fs::path& path) {
    return retry([&] { return detail::open_for_writing(Step::OpenAppend, path, O_WRONLY | O_APPEND); });
}

Result<File> detail::open_folder_to_sync(const fs::path& dir) {
    return retry([&]() -> Result<File> {
        if (int e = seam::injected_fault(Step::SyncDir, dir)) return os_error(e);
        return open_folder(dir);
    });
}

Result<void> sync_dir(const fs::path& dir) {
    auto d = detail::open_folder_to_sync(dir);
    if (!d) return std::unexpected(d.error());
    // Some file systems cannot flush a directory; that is not a failure of the write.
    if (::fsync(d->fd()) != 0 && errno != EINVAL && errno != ENOTSUP) return os_error(errno);
    return {};
}

}  // namespace syncsafe
