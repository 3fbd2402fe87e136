#include "app_core/single_instance.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <string>

#include "logging/log.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"

namespace app_core::single_instance {
namespace {

constexpr std::string_view kTarget = "app_core::single_instance";

// Lock files this process holds, open until exit (closing the handle would drop the lock).
std::mutex held_mutex;
std::map<fs::path, syncsafe::File> held;
// A claimed profile is a boundary until exit, from its lock file on.
std::map<fs::path, syncsafe::Boundary> claimed;

bool held_here(const fs::path& lock) {
    std::lock_guard g(held_mutex);
    return held.contains(lock);
}

// True when another process holds the advisory lock of the file.
bool locked_elsewhere(const fs::path& lock) {
    if (held_here(lock)) return false;
    auto f = syncsafe::open(lock);
    if (!f) return false;
    if (::flock(f->fd(), LOCK_SH | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

// The executable's file name of a live process, or nothing when there is no such process.
std::optional<std::string> process_name(const std::string& pid) {
    std::error_code ec;
    auto exe = fs::read_symlink(fs::path("/proc") / pid / "exe", ec);
    if (!ec) {
        // A binary replaced on disk since the process started reads as "<path> (deleted)".
        auto name = exe.filename().string();
        constexpr std::string_view deleted = " (deleted)";
        if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
        return name;
    }
    return std::nullopt;
}

enum class Written { Yes, Failed, LockedByOther };

Written write_and_hold(const fs::path& profile) {
    const auto lock = lock_path(profile);
    const auto pid = std::to_string(::getpid());
    auto warn = [&](std::string_view error) {
        ::logging::warn(kTarget, "single-instance: lockfile write failed for {}: {}", lock.string(), error);
    };
    std::lock_guard g(held_mutex);
    auto it = held.find(lock);
    if (it == held.end()) {
        claimed.try_emplace(profile, profile);
        // Truncated at every start: a link or a second name in its place would empty a file elsewhere.
        auto f = syncsafe::open_append(lock);
        if (!f) {
            warn(f.error().message());
            return Written::Failed;
        }
        if (::flock(f->fd(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return Written::LockedByOther;
            // File systems without flock keep the plain process-id check.
        }
        it = held.emplace(lock, std::move(*f)).first;
    }
    const int fd = it->second.fd();
    auto r = syncsafe::retry([&]() -> syncsafe::Result<void> {
        if (::ftruncate(fd, 0) != 0) return std::unexpected(syncsafe::Error::from_errno(errno));
        return it->second.write_all(pid);
    });
    if (!r) {
        warn(r.error().message());
        return Written::Failed;
    }
    return Written::Yes;
}

}  // namespace

fs::path lock_path(const fs::path& profile) { return profile / "tamsu.lock"; }

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    text = text::trim_ascii_space(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool other_instance_running(const fs::path& profile) {
    const auto lock = lock_path(profile);
    if (locked_elsewhere(lock)) return true;
    auto text = syncsafe::read_to_string(lock);
    if (!text) return false;
    auto pid = parse_pid(*text);
    if (!pid || *pid == static_cast<std::uint32_t>(::getpid())) return false;
    auto theirs = process_name(std::to_string(*pid));
    auto ours = process_name("self");
    // A different program now using the recorded id does not own the profile.
    return theirs && ours && *theirs == *ours;
}

void write_lockfile(const fs::path& profile) {
    if (write_and_hold(profile) == Written::LockedByOther)
        ::logging::warn(kTarget, "single-instance: lockfile write failed for {}: held by another running copy",
                      lock_path(profile).string());
}

Claim claim_profile(const fs::path& profile) {
    if (other_instance_running(profile)) return Claim::OtherInstanceRunning;
    return write_and_hold(profile) == Written::LockedByOther ? Claim::OtherInstanceRunning : Claim::Claimed;
}

}  // namespace app_core::single_instance
