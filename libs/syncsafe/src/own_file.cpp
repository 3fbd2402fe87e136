#include "syncsafe/own_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logging/log.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/open_input.hpp"
#include "syncsafe/seam.hpp"
#include "syncsafe/syncsafe.hpp"

namespace syncsafe {
namespace fs = std::filesystem;

namespace {

std::unexpected<Error> refuse(const fs::path& path, std::error_code code, std::string_view why) {
    logging::warn("syncsafe", "syncsafe: {} {}; not written", path.string(), why);
    return std::unexpected(Error(code, path.string() + " " + std::string(why) + "; not written"));
}

Result<File> open_own_for_write(seam::Step step, const fs::path& path, int flags) {
    if (int e = seam::injected_fault(step, path)) return std::unexpected(Error::from_errno(e));
    auto entry = entry_of(path);
    if (!entry) return std::unexpected(entry.error());
    return detail::require_own(open_entry(*entry, path, flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK), path);
}

}  // namespace

Result<File> open_own_file(const fs::path& path) {
    auto file = open_regular(path, O_NOFOLLOW);
    if (!file && file.error().os_code() == ELOOP) {
        logging::warn("syncsafe", "syncsafe: {} is a link; treated as absent", path.string());
        return std::unexpected(Error::from_errno(ENOENT));
    }
    // A link on the way to it (already warned of) hides the file just the same.
    if (!file && leads_outside(file.error())) return std::unexpected(Error::from_errno(ENOENT));
    return file;
}

bool is_own_file(const fs::path& path) {
    auto entry = entry_of(path);
    struct stat st {};
    return entry && ::fstatat(entry->at(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

Result<File> open_own_append(const fs::path& path) {
    return retry([&] { return open_own_for_write(seam::Step::OpenAppend, path, O_WRONLY | O_APPEND); });
}

Result<File> open_own_truncated(const fs::path& path) {
    auto file = open_own_for_write(seam::Step::Write, path, O_WRONLY);
    if (file && ::ftruncate(file->fd(), 0) != 0) return std::unexpected(Error::from_errno(errno));
    return file;
}

Result<void> write_own(const fs::path& path, std::string_view contents) {
    return retry([&]() -> Result<void> {
        auto file = open_own_truncated(path);
        if (!file) return std::unexpected(file.error());
        if (auto w = file->write_all(contents); !w) return w;
        return file->close();
    });
}

namespace detail {

Result<File> require_own(Result<File> opened, const fs::path& path) {
    if (!opened) {
        if (opened.error().os_code() == ELOOP) return refuse(path, opened.error().code(), "is a link");
        // A FIFO without a reader, opened for writing without waiting.
        if (opened.error().os_code() == ENXIO) return std::unexpected(Error::invalid_data("not a regular file"));
        return opened;
    }
    struct stat st {};
    if (::fstat(opened->fd(), &st) != 0) return std::unexpected(Error::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error::invalid_data("not a regular file"));
    if (st.st_nlink > 1) return refuse(path, make_error_code(Errc::invalid_data), "has other names (a hard link)");
    const int flags = ::fcntl(opened->fd(), F_GETFL);
    if (flags < 0 || ::fcntl(opened->fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(Error::from_errno(errno));
    return opened;
}

}  // namespace detail
}  // namespace syncsafe
