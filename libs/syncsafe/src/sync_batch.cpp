#include "syncsafe/dir_sync_batch.hpp"

#include <algorithm>

#include "syncsafe/syncsafe.hpp"

namespace syncsafe {
namespace {
thread_local DirSyncBatch* current = nullptr;
}

DirSyncBatch::DirSyncBatch() : outer_(current) { current = this; }

DirSyncBatch::~DirSyncBatch() {
    if (active_) current = outer_;
}

Result<void> DirSyncBatch::flush() {
    if (active_) {
        current = outer_;
        active_ = false;
    }
    Result<void> first{};
    for (const auto& dir : pending_)
        if (auto synced = sync_dir(dir); !synced && first) first = synced;
    pending_.clear();
    return first;
}

bool defer_dir_sync(const std::filesystem::path& dir) {
    if (!current) return false;
    const auto normal = dir.lexically_normal();
    if (std::find(current->pending_.begin(), current->pending_.end(), normal) == current->pending_.end()) current->pending_.push_back(normal);
    return true;
}

}  // namespace syncsafe
