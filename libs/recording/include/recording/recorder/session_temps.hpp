#pragma once
// Temporary files a killed process leaves in a session folder: the archive's and the WAV writer's
// (".mic_aec.wav.<pid>.<n>.tmp": named with the writer's process id) and the atomic store's
// ("transcript.ahead.json.tmp": held under an flock while it is written). These find and remove the
// ones nobody writes any more, so the next pass, the finalize or the start-up sweep clears them.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace recording {

// Removes, in FOLDER, the temporary files whose names begin with ONLY_PREFIX (any, when empty) that
// no living process writes: a "<name>.<pid>.<n>.tmp" whose process is gone or runs (a reused id)
// without the file among its open files, and a "<name>.json.tmp" whose flock nobody holds. A file
// whose holder cannot be looked at is kept, and so are links and other names. Answers how many went.
std::size_t remove_stale_temps(const std::filesystem::path& folder, std::string_view only_prefix = {});

// The same in a session folder and each of its chunk folders (chunks/NNNN, not followed through a link).
std::size_t remove_stale_session_temps(const std::filesystem::path& session_dir);

}  // namespace recording
