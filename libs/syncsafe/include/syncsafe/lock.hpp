#pragma once
// An advisory lock that other processes honour too: an exclusive flock on a small lock file. It
// guards a read-modify-write of a store that several processes may edit; the kernel releases it
// when the holder exits, also by a crash.
#include <chrono>
#include <filesystem>

#include "syncsafe/error.hpp"
#include "syncsafe/file.hpp"

namespace syncsafe {

// How long a lock is waited for before giving up: longer than any holder's guarded steps take.
inline constexpr std::chrono::milliseconds LOCK_WAIT_LIMIT{30'000};

// Holds the lock until destroyed.
class FileLock {
public:
    FileLock() = default;
    explicit FileLock(File file) : file_(std::move(file)) {}
    bool held() const { return file_.is_open(); }

private:
    File file_;
};

// <dir>/<name>.lock beside the file it guards.
std::filesystem::path lock_path(const std::filesystem::path& guarded);

// Waits (bounded by LOCK_WAIT_LIMIT) for an exclusive lock on the file at `path`, creating it when
// missing; fails with ETIMEDOUT when another holder keeps it longer. On a file system that has no
// locks it succeeds without one.
Result<FileLock> lock_exclusive(const std::filesystem::path& path);

namespace detail {
// Waits for an exclusive flock on an open file, bounded by LOCK_WAIT_LIMIT.
Result<void> flock_exclusive(const File& file, const std::filesystem::path& path);
}  // namespace detail

}  // namespace syncsafe
