/*
 * Opens files for reading without waiting on a FIFO, and resolves relative paths beneath a folder
 * descriptor so that they cannot leave it. Path opens go through the boundary lookup first;
 * descriptor opens go to openat2, or to a walk folder by folder where the kernel lacks that call.
 * The regular-file openers then pass the descriptor through one check of its type. A path that
 * leads out gets one fixed error, which callers recognise with leads_outside.
 */
#include "syncsafe/open_input.hpp"

#include "syncsafe/boundary.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace syncsafe {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> os_error(int err) { return std::unexpected(Error::from_errno(err)); }
constexpr const char* kOutside = "path leads outside its folder";
std::unexpected<Error> outside() { return std::unexpected(Error::invalid_data(kOutside)); }

// Refuses what is not a regular file and puts the descriptor back into blocking mode.
Result<File> require_regular(File file) {
    // The type is read from the descriptor already open, so exchanging the path afterwards cannot
    // alter the answer.
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error::invalid_data("not a regular file"));
    const int flags = ::fcntl(file.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error(errno);
    return file;
}

// Judged by the text alone: "a/../b" is refused although it would end inside, and so is an empty
// path.
bool leads_out(const fs::path& relative) {
    if (relative.empty() || relative.is_absolute()) return true;
    for (const auto& part : relative)
        if (part == "..") return true;
    return false;
}

}  // namespace

// Compares the message as well as the code, since "not a regular file" is invalid data too.
bool leads_outside(const Error& error) { return error.is(Errc::invalid_data) && error.message() == kOutside; }

std::string open_error_text(const Error& error) {
    const int err = error.os_code();
    if (err == 0) return error.message();
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Result<File> open_regular(const fs::path& path, int extra_flags) {
    auto entry = entry_of(path);
    if (!entry) return std::unexpected(entry.error());
    // With O_NONBLOCK a FIFO opens at once even without a writer, and require_regular can then
    // refuse it.
    auto file = open_entry(*entry, path, O_RDONLY | O_NONBLOCK | extra_flags);
    if (!file) return file;
    return require_regular(std::move(*file));
}

namespace {

Result<File> resolve_beneath(int dir_fd, const fs::path& relative, int flags, mode_t mode, std::uint64_t resolve) {
    if (leads_out(relative)) return outside();
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode with EINVAL when nothing is to be created, unlike openat,
    // which ignores it.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | resolve;
    // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for a retry.
    for (int tries = 0; tries < 8; ++tries) {
        const long fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return File(static_cast<int>(fd));
        switch (errno) {
            case EINTR:
            case EAGAIN: continue;
            case ENOSYS: return detail::open_beneath_by_components(dir_fd, relative, flags, mode);
            case EXDEV:
            case ELOOP: return outside();
            default: return os_error(errno);
        }
    }
    return os_error(EAGAIN);
}

}  // namespace

Result<File> open_beneath(int dir_fd, const fs::path& relative, int flags, mode_t mode) {
    return resolve_beneath(dir_fd, relative, flags, mode, 0);
}

Result<File> open_beneath_no_links(int dir_fd, const fs::path& relative, int flags, mode_t mode) {
    return resolve_beneath(dir_fd, relative, flags, mode, RESOLVE_NO_SYMLINKS);
}

Result<File> open_regular_beneath(int dir_fd, const fs::path& relative, int extra_flags) {
    auto file = open_beneath_no_links(dir_fd, relative, O_RDONLY | O_NONBLOCK | extra_flags);
    if (!file) return file;
    return require_regular(std::move(*file));
}

namespace detail {

Result<File> open_beneath_by_components(int dir_fd, const fs::path& relative, int flags, mode_t mode) {
    if (leads_out(relative)) return outside();
    std::vector<std::string> parts;
    for (const auto& part : relative)
        if (!part.empty() && part != ".") parts.push_back(part.string());
    // A path such as "." leaves no parts and opens the starting folder itself.
    if (parts.empty()) parts.emplace_back(".");
    File here;  // empty: still at dir_fd
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int at = here.is_open() ? here.fd() : dir_fd;
        struct stat st {};
        // Looked at first because opening a link with O_DIRECTORY and O_NOFOLLOW fails with
        // ENOTDIR, which would hide that a link was the cause.
        if (::fstatat(at, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return outside();
        const int fd = ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno == ELOOP ? outside() : os_error(errno);
        // For "a/b/c" this holds a, then b opened from a; the assignment closes a, and c is opened
        // below with the caller's flags.
        here = File(fd);
    }
    const int at = here.is_open() ? here.fd() : dir_fd;
    const int fd = ::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return errno == ELOOP ? outside() : os_error(errno);
    return File(fd);
}

}  // namespace detail
}  // namespace syncsafe
