#include "recording/archive/archive_temps.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "logging/log.hpp"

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
    std::error_code ec;
    fs::directory_iterator it(session_dir, ec);
    if (ec) return 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const auto owner = temp_owner(it->path().filename().string());
        std::error_code status_ec;
        if (!owner || !fs::is_regular_file(it->symlink_status(status_ec))) continue;
        const fs::path file = fs::canonical(it->path(), status_ec);
        if (status_ec || held_by(*owner, file) != Holder::None) continue;
        if (fs::remove(it->path(), status_ec)) {
            ++removed;
            logging::info("recording::compress", "archive: removed {} left by an ended process", it->path().string());
        }
    }
    return removed;
}

}  // namespace recording::compress
