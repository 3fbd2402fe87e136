#pragma once
// Flushes gathered into one step. A write flushes its file, and the folder of the entry it replaces
// or creates, so that a power loss cannot undo it; a job that writes many files aside, none of which
// counts until one later record says so, needs them on disk only just before that record, and one
// flush of every file and folder side by side costs about one journal commit where one after the
// other costs one each. While a batch lives on a thread, the store's atomic writes, its folder
// creations and the WAV writer on that thread note their file and folder here instead of flushing
// them; sync_dir and File::sync themselves are never deferred.
#include <filesystem>
#include <vector>

#include "syncsafe/error.hpp"
#include "syncsafe/file.hpp"

namespace syncsafe {

class SyncBatch {
public:
    SyncBatch();
    SyncBatch(const SyncBatch&) = delete;
    SyncBatch& operator=(const SyncBatch&) = delete;
    // Ends the deferral; what is still pending is not flushed (its writes are being undone).
    ~SyncBatch();
    // Flushes each noted file and each noted folder once, all at the same time, and ends the
    // deferral. The first failure in the order noted is the answer; the others are still flushed.
    Result<void> flush();

private:
    struct Pending {
        std::filesystem::path path;
        File file;  // a file's own descriptor; a folder is opened at the flush
        bool folder = false;
    };
    std::vector<Pending> pending_;
    SyncBatch* outer_ = nullptr;
    bool active_ = true;
    friend bool defer_dir_sync(const std::filesystem::path& dir);
    friend bool defer_file_sync(int fd, const std::filesystem::path& path);
};

// True, with the folder noted, when a batch on this thread takes over the folder's flush.
bool defer_dir_sync(const std::filesystem::path& dir);
// True when a batch on this thread takes over the flush of the file open as FD (PATH names it in an
// error). The batch opens the file again for itself, so it holds none of the caller's locks and the
// caller may close and rename it at once.
bool defer_file_sync(int fd, const std::filesystem::path& path);

}  // namespace syncsafe
