#include "recording/recorder/session_temps.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "logging/log.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace recording {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".tmp";
constexpr std::string_view kStoreSuffix = ".json.tmp";

bool all_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// The process id in "<name>.<pid>.<n>.tmp"; none for any other name.
std::optional<pid_t> temp_owner(std::string_view name) {
    if (!name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    const auto last = name.rfind('.');
    if (last == std::string_view::npos || last == 0 || !all_digits(name.substr(last + 1))) return std::nullopt;
    const auto dot = name.rfind('.', last - 1);
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = name.substr(dot + 1, last - dot - 1);
    if (!all_digits(digits)) return std::nullopt;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

enum class Holder { None, Holds, Unknown };

// Whether process PID has FILE open, by its table of open files.
Holder held_by(pid_t pid, const fs::path& file) {
    const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
    std::error_code ec;
    fs::directory_iterator it(fds, ec);
    if (ec) return ec == std::errc::no_such_file_or_directory ? Holder::None : Holder::Unknown;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(it->path(), link_ec) == file) return Holder::Holds;
    }
    // The process ended while its table was read: it holds nothing any more.
    if (ec) return ec == std::errc::no_such_file_or_directory ? Holder::None : Holder::Unknown;
    return Holder::None;
}

// A store temporary is removed under its own flock, as a failed writer removes it: a writer
// at work holds the lock, and one waiting for it finds the name gone and starts a fresh file.
bool remove_unlocked(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const syncsafe::File file(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
    return ::unlink(path.c_str()) == 0;
}

bool remove_if_stale(const fs::path& path, std::string_view name) {
    if (const auto owner = temp_owner(name)) {
        std::error_code ec;
        const fs::path file = fs::canonical(path, ec);
        if (ec || held_by(*owner, file) != Holder::None) return false;
        return syncsafe::remove_file(path).has_value();
    }
    return name.ends_with(kStoreSuffix) && name.size() > kStoreSuffix.size() && remove_unlocked(path);
}

}  // namespace

std::size_t remove_stale_temps(const fs::path& folder, std::string_view only_prefix) {
    std::size_t removed = 0;
    auto items = syncsafe::list_folder(folder);
    if (!items) return 0;
    for (const auto& item : *items) {
        if (!item.name.starts_with(only_prefix) || !(item.regular || item.link)) continue;
        const fs::path path = folder / item.name;
        if (item.link) {
            // A link under a writer's temporary name is never that writer's own file: it goes (the
            // link itself, not what it points at), so no writer meets it.
            if (!temp_owner(item.name)) continue;
            if (!syncsafe::remove_file(path)) continue;
            ++removed;
            logging::warn("recording", "{} is a link under a temporary's name; removed, not followed", path.string());
        } else if (remove_if_stale(path, item.name)) {
            ++removed;
            logging::info("recording", "removed {} left by an ended process", path.string());
        }
    }
    return removed;
}

std::size_t remove_stale_session_temps(const fs::path& session_dir) {
    std::size_t removed = remove_stale_temps(session_dir);
    const fs::path chunks = session_dir / "chunks";
    auto items = syncsafe::list_folder(chunks);
    if (!items) return removed;
    for (const auto& item : *items)
        if (item.folder) removed += remove_stale_temps(chunks / item.name);
    return removed;
}

}  // namespace recording
