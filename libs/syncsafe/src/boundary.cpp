#include "syncsafe/boundary.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "logging/log.hpp"
#include "syncsafe/open_input.hpp"

namespace syncsafe {
namespace {

namespace fs = std::filesystem;

// One registration: the folder's path and its handle. The handle is opened once, at the
// registration or, for a folder not made yet, by the first step that finds it; every step resolves
// from it after that, so the folder exchanged for a link meanwhile changes nothing.
struct Registration {
    fs::path root;
    File handle;  // O_PATH; closed until opened
};

// Looked up by every step of the store, from many threads at once; changed only when a profile or
// session is opened or closed.
// Never destroyed: boundaries held in other files' statics (a claimed profile) unregister during
// the exit's destructors, in an order no file controls.
struct Roots {
    std::shared_mutex mutex;
    std::vector<std::unique_ptr<Registration>> list;  // one per registration
};
Roots& roots() {
    static auto* const r = new Roots;
    return *r;
}
std::atomic<std::size_t> registered{0};  // roots().list.size(), read without the lock

fs::path normal_absolute(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    p = p.lexically_normal();
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

// The part of `path` below `root`, when `path` lies strictly below it.
std::optional<fs::path> below(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return std::nullopt;
    if (p == path.end()) return std::nullopt;
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return rest;
}

std::unexpected<Error> os_error(int err) { return std::unexpected(Error::from_errno(err)); }

// A handle to resolve from only (O_PATH): it opens nothing a watcher of the folder's parent would see.
Result<File> open_by_path(const fs::path& root) {
    const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    return File(fd);
}

Result<File> duplicate(const File& handle) {
    const int fd = ::fcntl(handle.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return os_error(errno);
    return File(fd);
}

// The first registration of `root` (the one whose handle is used), under the caller's lock.
Registration* registration_of(Roots& r, const fs::path& root) {
    for (const auto& reg : r.list)
        if (reg->root == root) return reg.get();
    return nullptr;
}

// The boundary folder's handle, opened by path only while it has none yet.
Result<File> open_root(const fs::path& root) {
    auto& r = roots();
    {
        std::shared_lock lock(r.mutex);
        const Registration* reg = registration_of(r, root);
        if (reg && reg->handle.is_open()) return duplicate(reg->handle);
    }
    auto opened = open_by_path(root);
    if (!opened) return opened;
    std::lock_guard lock(r.mutex);
    Registration* reg = registration_of(r, root);
    if (!reg) return opened;  // unregistered meanwhile
    if (!reg->handle.is_open()) reg->handle = std::move(*opened);
    return duplicate(reg->handle);
}

}  // namespace

Boundary::Boundary(const fs::path& root) : root_(normal_absolute(root)) {
    auto reg = std::make_unique<Registration>();
    reg->root = root_;
    if (auto opened = open_by_path(root_)) reg->handle = std::move(*opened);
    auto& r = roots();
    std::lock_guard lock(r.mutex);
    r.list.push_back(std::move(reg));
    registered.store(r.list.size());
}

Boundary::~Boundary() {
    if (root_.empty()) return;
    auto& r = roots();
    std::lock_guard lock(r.mutex);
    // The last registration of the folder goes: an earlier one keeps its handle for the steps.
    auto it = std::find_if(r.list.rbegin(), r.list.rend(), [&](const auto& reg) { return reg->root == root_; });
    if (it != r.list.rend()) r.list.erase(std::next(it).base());
    registered.store(r.list.size());
}

Boundary& Boundary::operator=(Boundary&& other) noexcept {
    if (this != &other) {
        Boundary gone(std::move(*this));
        root_ = std::exchange(other.root_, {});
    }
    return *this;
}

int Entry::at() const { return bounded() ? folder.fd() : AT_FDCWD; }
int Entry::nofollow() const { return bounded() ? O_NOFOLLOW : 0; }

namespace detail {

std::optional<Beneath> beneath_boundary(const fs::path& path) {
    if (registered.load() == 0) return std::nullopt;
    const fs::path p = normal_absolute(path);
    auto& r = roots();
    std::shared_lock lock(r.mutex);
    std::optional<Beneath> found;
    for (const auto& reg : r.list) {
        const fs::path& root = reg->root;
        auto rest = below(root, p);
        // The outermost boundary: a session folder registered inside the profile is itself checked.
        if (rest && (!found || std::distance(root.begin(), root.end()) < std::distance(found->root.begin(), found->root.end())))
            found = Beneath{root, std::move(*rest)};
    }
    return found;
}

}  // namespace detail

std::unexpected<Error> refuse_link(const fs::path& path) {
    logging::warn("syncsafe", "syncsafe: {} is or passes through a link; refused", path.string());
    return std::unexpected(Error::invalid_data("path leads outside its folder"));
}

namespace {

// The folder `relative` (empty: the boundary itself) beneath `root`, following no link.
Result<File> open_beneath_root(const fs::path& root, const fs::path& relative, int flags, const fs::path& shown) {
    auto top = open_root(root);
    if (!top || relative.empty()) return top;
    auto folder = open_beneath_no_links(top->fd(), relative, flags | O_DIRECTORY);
    if (!folder && leads_outside(folder.error())) return refuse_link(shown);
    return folder;
}

}  // namespace

Result<Entry> entry_of(const fs::path& path) {
    auto beneath = detail::beneath_boundary(path);
    if (!beneath) return Entry{File(), path.string()};
    auto folder = open_beneath_root(beneath->root, beneath->relative.parent_path(), O_PATH, path);
    if (!folder) return std::unexpected(folder.error());
    return Entry{std::move(*folder), beneath->relative.filename().string()};
}

Result<File> open_entry(const Entry& entry, const fs::path& path, int flags, mode_t mode) {
    const int fd = ::openat(entry.at(), entry.name.c_str(), flags | entry.nofollow() | O_CLOEXEC, mode);
    if (fd >= 0) return File(fd);
    if (errno == ELOOP && entry.bounded() && !(flags & O_NOFOLLOW)) return refuse_link(path);
    return os_error(errno);
}

namespace {

// Whether `dir` is itself a registered boundary folder.
bool is_registered_root(const fs::path& dir) {
    if (registered.load() == 0) return false;
    auto& r = roots();
    std::shared_lock lock(r.mutex);
    return registration_of(r, dir) != nullptr;
}

}  // namespace

Result<File> open_folder(const fs::path& dir, int flags) {
    if (auto beneath = detail::beneath_boundary(dir)) return open_beneath_root(beneath->root, beneath->relative, flags, dir);
    const fs::path root = normal_absolute(dir);
    if (is_registered_root(root)) {
        // The folder the boundary holds, not whatever its path names now.
        auto held = open_root(root);
        if (!held || (flags & O_PATH)) return held;
        const int fd = ::openat(held->fd(), ".", flags | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return os_error(errno);
        return File(fd);
    }
    const int fd = ::open(dir.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    return File(fd);
}

Result<std::vector<FolderItem>> list_folder(const fs::path& dir) {
    auto folder = open_folder(dir);
    if (!folder) return std::unexpected(folder.error());
    // The stream takes its own descriptor; ours stays for fstatat.
    const int own = ::fcntl(folder->fd(), F_DUPFD_CLOEXEC, 0);
    if (own < 0) return os_error(errno);
    DIR* stream = ::fdopendir(own);
    if (!stream) {
        const int err = errno;
        ::close(own);
        return os_error(err);
    }
    std::vector<FolderItem> items;
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(stream);
        if (!d) {
            err = errno;
            break;
        }
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(folder->fd(), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        items.push_back({std::string(name), S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), S_ISREG(st.st_mode)});
    }
    ::closedir(stream);
    if (err != 0) return os_error(err);
    return items;
}

}  // namespace syncsafe
