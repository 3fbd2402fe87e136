/*
 * Names an archive build's temporary files and clears old ones by the same prefix; process 412
 * with number 3 gives meeting.opus.412.3.tmp, so builds in different processes do not share a
 * name.
 */
#include "recording/archive/archive_temps.hpp"

#include <unistd.h>

#include <string>
#include <string_view>

#include "recording/recorder/session_temps.hpp"

namespace recording::compress {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "meeting.opus.";

}  // namespace

fs::path archive_temp_path(const fs::path& session_dir, std::uint64_t n) {
    return session_dir / (std::string(kPrefix) + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp");
}

std::size_t remove_stale_archive_temps(const fs::path& session_dir) { return remove_stale_temps(session_dir, kPrefix); }

}  // namespace recording::compress
