#include "syncsafe/lock.hpp"

#include "syncsafe/boundary.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <unordered_map>

namespace syncsafe {

std::filesystem::path lock_path(const std::filesystem::path& guarded) {
    auto p = guarded;
    p += ".lock";
    return p;
}

namespace {

// One mutex per guarded file, kept while some thread holds or waits for it.
std::shared_ptr<std::mutex> file_mutex(const std::filesystem::path& guarded) {
    static std::mutex table_mutex;
    static std::unordered_map<std::string, std::weak_ptr<std::mutex>> table;

    std::error_code ec;
    std::filesystem::path key = std::filesystem::weakly_canonical(guarded, ec);
    if (ec) key = std::filesystem::absolute(guarded, ec);
    key = key.lexically_normal();

    std::lock_guard guard(table_mutex);
    if (table.size() > 256) std::erase_if(table, [](const auto& e) { return e.second.expired(); });
    auto& slot = table[key.string()];
    auto m = slot.lock();
    if (!m) {
        m = std::make_shared<std::mutex>();
        slot = m;
    }
    return m;
}

}  // namespace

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
    // A lock file linked elsewhere would create or hold a file outside: beneath a boundary it is refused.
    auto entry = entry_of(path);
    if (!entry) return std::unexpected(entry.error());
    auto opened = open_entry(*entry, path, O_RDWR | O_CREAT);
    if (!opened) return std::unexpected(opened.error());
    File file = std::move(*opened);
    if (auto locked = detail::flock_exclusive(file, path); !locked) return std::unexpected(locked.error());
    return FileLock(std::move(file));
}

Result<StoreLock> lock_store(const std::filesystem::path& guarded) {
    auto mutex = file_mutex(guarded);
    std::unique_lock held(*mutex);
    auto file = lock_exclusive(lock_path(guarded));
    if (!file) return std::unexpected(file.error());
    return StoreLock(std::move(mutex), std::move(held), std::move(*file));
}

}  // namespace syncsafe
