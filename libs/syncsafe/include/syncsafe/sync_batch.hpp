#pragma once
// Folder flushes gathered into one per folder. A write that replaces or creates an entry flushes the
// entry's folder so that a power loss cannot undo it; a job that writes many files aside, none of
// which counts until one later record says so, needs each folder flushed once, just before that
// record. While a batch lives on a thread, the store's writes and folder creations on that thread
// (and the WAV writer's renames) note their folder here instead of flushing it; sync_dir itself is
// never deferred.
#include <filesystem>
#include <vector>

#include "syncsafe/error.hpp"

namespace syncsafe {

class DirSyncBatch {
public:
    DirSyncBatch();
    DirSyncBatch(const DirSyncBatch&) = delete;
    DirSyncBatch& operator=(const DirSyncBatch&) = delete;
    // Ends the deferral; folders still pending are not flushed (their writes are being undone).
    ~DirSyncBatch();
    // Flushes each noted folder once, in the order first noted, and ends the deferral. The first
    // failure is the answer; the other folders are still flushed.
    Result<void> flush();

private:
    std::vector<std::filesystem::path> pending_;
    DirSyncBatch* outer_ = nullptr;
    bool active_ = true;
    friend bool defer_dir_sync(const std::filesystem::path& dir);
};

// True, with the folder noted, when a batch on this thread takes over the folder's flush.
bool defer_dir_sync(const std::filesystem::path& dir);

}  // namespace syncsafe
