#pragma once
// Which session folders have had no change to a searched file (or their manifest) since they were
// last stamped, told by a kernel watch on each folder: a scan of a large library (the search, the
// listing) then reads the metadata of the changed folders only. A folder is quiet once it was watched before its files were stamped
// and no event has named it since; anything the watch cannot vouch for (no watch, lost events, a
// folder replaced) is not quiet, and the caller stamps it as before.
#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "syncsafe/file_stamp.hpp"

namespace app_core::sessions {

class FolderWatch {
public:
    // FILES: the names, in each folder, whose changes count.
    explicit FolderWatch(std::span<const std::string_view> files) : files_(files.begin(), files.end()) {}
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    ~FolderWatch() { reset(); }

    // Watches folders of SESSIONS, the folder that STAMP is of, from now on; the watches of another
    // folder go, also of another folder put in its place, whose folders' watches would not see what
    // happens in its own.
    void use(const std::filesystem::path& sessions, const syncsafe::FileStamp& stamp);
    // Takes in the events noted since the last call: the folders they name are no longer quiet.
    void take_events();
    bool quiet(const std::string& name) const { return quiet_.contains(name); }
    // Whether an event named a searched file of NAME (or the folder itself) since it was last
    // stamped: its files changed though their stamps may read the same (a rewrite in place that
    // keeps the size, within one timestamp tick or with the time put back).
    bool changed(const std::string& name) const { return changed_.contains(name); }
    // Grows with every event taken in that counts, every loss of events and every reset: while it
    // holds, no watched folder has changed since, as far as the events taken in tell.
    std::uint64_t heard() const { return heard_; }
    // Starts watching the folder NAME (or finds its watch) before its files are stamped; the watch, or
    // none. Only a system call: safe on any thread while nothing else of this is used.
    struct Watch {
        int group = -1;
        int wd = -1;
    };
    Watch watch(const std::string& name) const;
    // NAME's files were stamped, after W was watching it (or without a watch).
    void stamped(const std::string& name, Watch w);
    void reset();

private:
    // Adding a watch takes a lock of its watch group, so a library's folders are spread over a few
    // groups for their first search to add them side by side.
    static constexpr std::size_t kGroups = 8;
    struct Group {
        int fd = -1;
        std::unordered_map<int, std::string> names;  // watch → folder name
    };
    std::vector<std::string_view> files_;
    std::filesystem::path sessions_;
    std::uint64_t sessions_device_ = 0, sessions_inode_ = 0;
    std::array<Group, kGroups> groups_;
    std::unordered_map<std::string, int> quiet_;  // folder name → its watch, while quiet
    std::unordered_set<std::string> changed_;
    std::uint64_t heard_ = 0;
    void take_events(int group);
};

}  // namespace app_core::sessions
