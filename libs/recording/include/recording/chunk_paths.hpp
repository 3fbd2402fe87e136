#pragma once
// Paths stored in a session's records are untrusted: they must name files inside the session
// folder before anything opens them.
#include <expected>
#include <filesystem>
#include <string_view>

#include "recording/errors.hpp"

namespace recording {

// Turns a manifest-relative path ("chunks/0001/mic.wav", backslashes accepted) into a file path
// under `session_dir`. An absolute path, one with a ".." component or one that passes through a
// link leading out of the folder is refused with an io error at the session folder.
std::expected<std::filesystem::path, RecordingError> confined_chunk_path(const std::filesystem::path& session_dir,
                                                                         std::string_view relative);

}  // namespace recording
