#pragma once
// Paths stored in a session's records are untrusted: they must name files inside the session
// folder before anything opens them.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "recording/recorder/errors.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/file.hpp"

namespace recording {

// Turns a manifest-relative path ("chunks/0001/mic.wav", backslashes accepted) into a file path
// under `session_dir`. An absolute path, one with a ".." component or one that passes through a
// link leading out of the folder is refused with an io error at the session folder.
std::expected<std::filesystem::path, RecordingError> confined_chunk_path(const std::filesystem::path& session_dir,
                                                                         std::string_view relative);

// Whether the error is the refusal of a chunk path that leads outside the session folder: a fault of
// that one chunk's record, which the passes over all chunks skip while they go on with the others.
bool leads_outside_session(const RecordingError& error);

// The regular file's stamp as text (syncsafe::stamp_text), as the files made ahead record their
// inputs; empty for anything else.
std::string file_identity(const syncsafe::File& file);

// A session folder opened once, so that chunk paths are resolved beneath it by the kernel: a
// symbolic link inside the session (chunks/0001 -> elsewhere) is refused for reads and writes
// alike, with the same error as a ".." path. While it is open the folder is a boundary
// (syncsafe/boundary.hpp), so the store's own steps on paths in it stay inside too.
class SessionRoot {
public:
    static std::expected<SessionRoot, RecordingError> open(const std::filesystem::path& session_dir);

    const std::filesystem::path& dir() const { return dir_; }
    // An existing regular file for reading. A failure other than leaving the folder is a
    // WavFile error naming the file.
    std::expected<syncsafe::File, RecordingError> open_file(std::string_view relative) const;
    // Whether `relative` names a regular file beneath the folder.
    bool has_regular_file(std::string_view relative) const;
    // The regular file's identity (see file_identity); empty when there is none.
    std::string identity(std::string_view relative) const;
    // The folder that holds `relative`, open for writing the file into (its name is the last part).
    std::expected<syncsafe::File, RecordingError> open_parent(std::string_view relative) const;

private:
    SessionRoot(std::filesystem::path dir, syncsafe::File fd, syncsafe::Boundary boundary)
        : dir_(std::move(dir)), fd_(std::move(fd)), boundary_(std::move(boundary)) {}
    std::filesystem::path dir_;
    syncsafe::File fd_;
    syncsafe::Boundary boundary_;
};

}  // namespace recording
