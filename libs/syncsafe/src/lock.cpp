#include "syncsafe/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace syncsafe {

std::filesystem::path lock_path(const std::filesystem::path& guarded) {
    auto p = guarded;
    p += ".lock";
    return p;
}

namespace detail {

Result<void> flock_exclusive(const File& file, const std::filesystem::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT_LIMIT;
    // Polled rather than blocking so the wait stays bounded; holders keep a lock for milliseconds.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(file.fd(), LOCK_EX | LOCK_NB) == 0) return {};
        if (errno == EINTR) continue;
        // A file system without locks (some network and user-space ones) gets the unlocked behaviour
        // rather than no writes at all.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return {};
        if (errno != EWOULDBLOCK) return std::unexpected(Error::from_errno(errno));
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(Error(std::error_code(ETIMEDOUT, std::generic_category()),
                                         "timed out waiting for the lock on " + path.string()));
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

}  // namespace detail

Result<FileLock> lock_exclusive(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    File file(fd);
    if (auto locked = detail::flock_exclusive(file, path); !locked) return std::unexpected(locked.error());
    return FileLock(std::move(file));
}

}  // namespace syncsafe
