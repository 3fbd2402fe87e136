/*
 * Resolves a chunk's relative path against the session folder and turns a refusal into an error
 * that names the folder and quotes the path.
 */
#include "recording/chunk_paths.hpp"

#include <string>

#include "syncsafe/confine.hpp"

namespace recording {

std::expected<std::filesystem::path, RecordingError> confined_chunk_path(const std::filesystem::path& session_dir,
                                                                         std::string_view relative) {
    auto path = syncsafe::confined_path(session_dir, relative);
    if (!path)
        return std::unexpected(RecordingError::io(session_dir, "chunk path outside the session folder: " + std::string(relative)));
    return *path;
}

}  // namespace recording
