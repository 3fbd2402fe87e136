/*
 * Opens files for reading or writing and by default accepts only regular files, not links. For a
 * reader a link counts as a missing file, while a writer gets a logged refusal. Writing resolves
 * the folder first, opens the name within it, then passes the result through require_own, which
 * checks the open descriptor before the caller may use it.
 */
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

// A FIFO, a device or a folder where a file is to be written: the error readers give as well.
std::unexpected<Error> refuse_special(const fs::path& path) {
    logging::warn("syncsafe", "syncsafe: {} is not a regular file; not written", path.string());
    return std::unexpected(Error::invalid_data("not a regular file"));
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

// ELOOP stands for a link, invalid_data for a special file or a hard link.
bool is_refused_write(const Error& error) { return error.is(Errc::invalid_data) || error.os_code() == ELOOP; }

namespace detail {

Result<File> open_for_writing(seam::Step step, const fs::path& path, int flags, Chooser chooser) {
    if (int e = seam::injected_fault(step, path)) return std::unexpected(Error::from_errno(e));
    auto entry = entry_of(path);
    if (!entry) return std::unexpected(entry.error());
    // Links are followed only for a path the user chose whose entry is not bounded.
    const bool as_named = chooser == Chooser::user && !entry->bounded();
    // O_NONBLOCK keeps the open from hanging on a FIFO; require_own clears it again.
    return require_own(open_entry(*entry, path, flags | O_CREAT | O_NONBLOCK | (as_named ? 0 : O_NOFOLLOW)), path,
                       as_named ? Names::any : Names::one);
}

Result<File> require_own(Result<File> opened, const fs::path& path, Names names) {
    if (!opened) {
        if (opened.error().os_code() == ELOOP) return refuse(path, opened.error().code(), "is a link");
        // A FIFO without a reader (or a socket), opened for writing without waiting.
        if (opened.error().os_code() == ENXIO) return refuse_special(path);
        return opened;
    }
    // Asking the descriptor, not the path, means the file checked is the one written, even if the
    // name is swapped meanwhile.
    struct stat st {};
    if (::fstat(opened->fd(), &st) != 0) return std::unexpected(Error::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return refuse_special(path);
    // A count of 2 means a second name shares this content, so writing here would change it there
    // too.
    if (names == Names::one && st.st_nlink > 1) return refuse(path, make_error_code(Errc::invalid_data), "has other names (a hard link)");
    // F_SETFL replaces the status flags as a whole, so they are read first and O_APPEND survives.
    const int flags = ::fcntl(opened->fd(), F_GETFL);
    if (flags < 0 || ::fcntl(opened->fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(Error::from_errno(errno));
    return opened;
}

}  // namespace detail
}  // namespace syncsafe
