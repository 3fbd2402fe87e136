#include "recording/archive/archive_temps.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "logging/log.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/syncsafe.hpp"

namespace recording::compress {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "meeting.opus.";
constexpr std::string_view kSuffix = ".tmp";

bool all_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// The process id in "meeting.opus.<pid>.<n>.tmp"; none for any other name.
std::optional<pid_t> temp_owner(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
    const std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const auto dot = middle.find('.');
    if (dot == std::string_view::npos || !all_digits(middle.substr(0, dot)) || !all_digits(middle.substr(dot + 1))) return std::nullopt;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(middle.data(), middle.data() + dot, pid);
    if (ec != std::errc() || end != middle.data() + dot || pid <= 0) return std::nullopt;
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

}  // namespace

fs::path archive_temp_path(const fs::path& session_dir, std::uint64_t n) {
    return session_dir / (std::string(kPrefix) + std::to_string(::getpid()) + "." + std::to_string(n) + std::string(kSuffix));
}

std::size_t remove_stale_archive_temps(const fs::path& session_dir) {
    std::size_t removed = 0;
    auto items = syncsafe::list_folder(session_dir);
    if (!items) return 0;
    for (const auto& item : *items) {
        const auto owner = temp_owner(item.name);
        if (!owner || !(item.regular || item.link)) continue;
        const fs::path path = session_dir / item.name;
        // A link under a temporary's name is never a build's own file: it goes (the link itself,
        // not what it points at), so no build meets it.
        if (item.regular) {
            std::error_code ec;
            const fs::path file = fs::canonical(path, ec);
            if (ec || held_by(*owner, file) != Holder::None) continue;
        }
        if (!syncsafe::remove_file(path)) continue;
        ++removed;
        if (item.link)
            logging::warn("recording::compress", "archive: {} is a link under a temporary's name; removed, not followed", path.string());
        else
            logging::info("recording::compress", "archive: removed {} left by an ended process", path.string());
    }
    return removed;
}

}  // namespace recording::compress
