#include "syncsafe/sync_batch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "syncsafe/seam.hpp"
#include "syncsafe/syncsafe.hpp"

namespace syncsafe {
namespace {

thread_local SyncBatch* current = nullptr;

// Enough flushes in flight for the file system to fold them into one commit.
constexpr std::size_t kMaxFlushThreads = 16;

Result<void> fsync_fd(int fd, bool folder) {
    // Some file systems cannot flush a directory; that is not a failure of the write.
    if (::fsync(fd) != 0 && !(folder && (errno == EINVAL || errno == ENOTSUP))) return std::unexpected(Error::from_errno(errno));
    return {};
}

}  // namespace

SyncBatch::SyncBatch() : outer_(current) { current = this; }

SyncBatch::~SyncBatch() {
    if (active_) current = outer_;
}

Result<void> SyncBatch::flush() {
    if (active_) {
        current = outer_;
        active_ = false;
    }
    std::vector<Result<void>> results(pending_.size());
    // Folders are opened here, one after the other, on the store's retry schedule; the seam sees
    // every step on this thread before the flushes start.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        auto& p = pending_[i];
        if (p.folder) {
            auto opened = detail::open_folder_to_sync(p.path);
            if (opened) p.file = std::move(*opened);
            else results[i] = std::unexpected(opened.error());
        } else if (int e = seam::injected_fault(seam::Step::SyncFile, p.path)) {
            results[i] = std::unexpected(Error::from_errno(e));
            p.file = File();
        }
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < pending_.size();)
            if (pending_[i].file.is_open()) results[i] = fsync_fd(pending_[i].file.fd(), pending_[i].folder);
    };
    {
        std::vector<std::jthread> helpers;
        const std::size_t threads = std::min(pending_.size(), kMaxFlushThreads);
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
        work();
    }
    pending_.clear();
    for (auto& r : results)
        if (!r) return r;
    return {};
}

Result<void> sync_dirs(std::span<const std::filesystem::path> dirs) {
    SyncBatch batch;
    for (const auto& dir : dirs) defer_dir_sync(dir);
    return batch.flush();
}

bool defer_dir_sync(const std::filesystem::path& dir) {
    if (!current) return false;
    const auto normal = dir.lexically_normal();
    auto& pending = current->pending_;
    if (std::ranges::none_of(pending, [&](const SyncBatch::Pending& p) { return p.folder && p.path == normal; }))
        pending.push_back({normal, File(), true});
    return true;
}

bool defer_file_sync(int fd, const std::filesystem::path& path) {
    if (!current) return false;
    // A new open of the same file, not a dup: a dup would share the caller's flock until the flush.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (own < 0) return false;
    current->pending_.push_back({path, File(own), false});
    return true;
}

}  // namespace syncsafe
