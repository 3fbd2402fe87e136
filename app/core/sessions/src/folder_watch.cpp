#include "app_core/sessions/folder_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

namespace app_core::sessions {

namespace {

// Every change to a folder's entries or to a file's contents or times, and the folder's own end.
constexpr std::uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                  IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

}  // namespace

void FolderWatch::use(const std::filesystem::path& sessions, const syncsafe::FileStamp& stamp) {
    if (groups_[0].fd >= 0 && sessions == sessions_ && stamp.device == sessions_device_ && stamp.inode == sessions_inode_) return;
    reset();
    sessions_ = sessions;
    sessions_device_ = stamp.device;
    sessions_inode_ = stamp.inode;
    for (auto& g : groups_) g.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

void FolderWatch::reset() {
    // Closing a group with many watches takes a while in the kernel: the groups go side by side.
    std::vector<std::jthread> closing;
    for (auto& g : groups_) {
        if (g.fd >= 0) closing.emplace_back([fd = g.fd] { ::close(fd); });
        g.fd = -1;
        g.names.clear();
    }
    sessions_.clear();
    ++heard_;
    quiet_.clear();
    changed_.clear();
}

void FolderWatch::take_events() {
    for (int g = 0; g < static_cast<int>(kGroups); ++g) take_events(g);
}

void FolderWatch::take_events(int group) {
    Group& g = groups_[group];
    if (g.fd < 0) return;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(g.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EAGAIN: nothing more
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event e;
            std::memcpy(&e, buf + at, sizeof e);
            const std::string_view name(buf + at + sizeof e, strnlen(buf + at + sizeof e, e.len));
            at += static_cast<ssize_t>(sizeof e + e.len);
            if (e.mask & IN_Q_OVERFLOW) {
                // Events were lost: none of this group's folders is vouched for.
                ++heard_;
                for (const auto& [wd, folder] : g.names) quiet_.erase(folder);
                continue;
            }
            const auto named = g.names.find(e.wd);
            if (named == g.names.end()) continue;
            const bool counts = (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) || name.empty() ||
                                std::ranges::find(files_, name) != files_.end();
            if (counts) {
                ++heard_;
                if (auto q = quiet_.find(named->second); q != quiet_.end() && q->second == e.wd) quiet_.erase(q);
                changed_.insert(named->second);
            }
            if (e.mask & IN_IGNORED) g.names.erase(named);
        }
    }
}

FolderWatch::Watch FolderWatch::watch(const std::string& name) const {
    const int group = static_cast<int>(std::hash<std::string>{}(name) % kGroups);
    if (groups_[group].fd < 0) return {};
    const int wd = ::inotify_add_watch(groups_[group].fd, (sessions_ / name).c_str(), kEvents);
    return wd < 0 ? Watch{} : Watch{group, wd};
}

void FolderWatch::stamped(const std::string& name, Watch w) {
    changed_.erase(name);
    if (w.wd < 0) return;
    auto& held = groups_[w.group].names[w.wd];
    // The same folder under a new name (renamed): the old name is no longer vouched for.
    if (!held.empty() && held != name)
        if (auto q = quiet_.find(held); q != quiet_.end() && q->second == w.wd) quiet_.erase(q);
    held = name;
    quiet_[name] = w.wd;
}

}  // namespace app_core::sessions
