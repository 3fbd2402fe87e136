#pragma once
// The Opus archive is encoded into meeting.opus.<pid>.<n>.tmp and renamed over meeting.opus at the
// end. A process killed meanwhile leaves its temporary file behind; these find and remove such files.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace recording::compress {

// The temporary file this process writes its Nth archive into.
std::filesystem::path archive_temp_path(const std::filesystem::path& session_dir, std::uint64_t n);

// Removes the archive's temporary files in SESSION_DIR that no living process holds open: the process
// named in the file's name is gone, or it runs (a reused id) without the file among its open files.
// A file whose holder cannot be looked at is kept; a link under such a name is removed itself. Answers
// how many were removed.
std::size_t remove_stale_archive_temps(const std::filesystem::path& session_dir);

}  // namespace recording::compress
