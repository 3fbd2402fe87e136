#pragma once
// An advisory lock that other processes honour too: an exclusive flock on a small lock file. It
// guards a read-modify-write of a store that several processes may edit; the kernel releases it
// when the holder exits, also by a crash.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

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

// The lock of one read-modify-write of a store file, for threads and processes alike: the mutex that
// every thread of this process shares for that file, then the flock on its lock file beside it. The
// mutex comes first because a second flock of one process on the same file would wait for itself.
class StoreLock {
public:
    StoreLock(std::shared_ptr<std::mutex> mutex, std::unique_lock<std::mutex> held, FileLock file)
        : mutex_(std::move(mutex)), held_(std::move(held)), file_(std::move(file)) {}

private:
    // Released in reverse order: the flock, then the mutex, then this holder's share of it.
    std::shared_ptr<std::mutex> mutex_;
    std::unique_lock<std::mutex> held_;
    FileLock file_;
};

// Waits for both parts of the store lock of the file at `guarded` (its lock file is lock_path(guarded),
// created when missing). Not reentrant: a thread that holds it must not take it again.
Result<StoreLock> lock_store(const std::filesystem::path& guarded);

namespace detail {
// Waits for an exclusive flock on an open file, bounded by LOCK_WAIT_LIMIT.
Result<void> flock_exclusive(const File& file, const std::filesystem::path& path);
}  // namespace detail

}  // namespace syncsafe
