/*
 * Turns the relative paths stored for a session's chunks into paths or open files, and refuses
 * those that lead outside the session folder. A path is first checked by its text; SessionRoot
 * then resolves it beneath a folder descriptor it holds, so links on disk are judged as well. Both
 * refusals end in the same error, which callers can tell from an ordinary I/O failure.
 */
#include "recording/recorder/chunk_paths.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <string>

#include "syncsafe/boundary.hpp"
#include "syncsafe/confine.hpp"
#include "syncsafe/file_stamp.hpp"
#include "syncsafe/open_input.hpp"

namespace recording {
namespace {

namespace fs = std::filesystem;

// Also serves as a marker: leads_outside_session recognises a refusal by this prefix, so changing
// how the text is built changes that test.
constexpr std::string_view kOutside = "chunk path outside the session folder: ";

RecordingError outside(const fs::path& session_dir, std::string_view relative) {
    return RecordingError::io(session_dir, std::string(kOutside) + std::string(relative));
}

// A refusal by the beneath-resolution is the same refusal as a ".." path.
RecordingError open_failure(const fs::path& session_dir, std::string_view relative, const fs::path& path,
                            const syncsafe::Error& e) {
    // Other failures become WavFile errors that carry the full path of the file.
    if (syncsafe::leads_outside(e)) return outside(session_dir, relative);
    return RecordingError::wav_file(path, syncsafe::open_error_text(e));
}

// The relative path itself, checked by its text alone.
std::expected<fs::path, RecordingError> confined_relative(const fs::path& session_dir, std::string_view relative) {
    auto rel = syncsafe::confined_relative(relative);
    if (!rel) return std::unexpected(outside(session_dir, relative));
    return *rel;
}

}  // namespace

bool leads_outside_session(const RecordingError& error) {
    return error.kind == RecordingError::Kind::Io && error.text.starts_with(kOutside);
}

// Yields a path and opens nothing; a caller that needs the file itself goes through SessionRoot.
std::expected<fs::path, RecordingError> confined_chunk_path(const fs::path& session_dir, std::string_view relative) {
    auto path = syncsafe::confined_path(session_dir, relative);
    if (!path) return std::unexpected(outside(session_dir, relative));
    return *path;
}

// O_PATH gives a descriptor that serves as a starting point for lookups but can't be read from.
// Later lookups start at this folder even if its name is moved or replaced.
std::expected<SessionRoot, RecordingError> SessionRoot::open(const fs::path& session_dir) {
    syncsafe::Boundary boundary(session_dir);
    auto fd = syncsafe::open_folder(session_dir, O_PATH);
    if (!fd) return std::unexpected(RecordingError::io(session_dir, fd.error()));
    return SessionRoot(session_dir, std::move(*fd), std::move(boundary));
}

std::expected<syncsafe::File, RecordingError> SessionRoot::open_file(std::string_view relative) const {
    auto rel = confined_relative(dir_, relative);
    if (!rel) return std::unexpected(rel.error());
    // The file itself: a link in its place, even one that stays inside, is not the session's audio.
    auto file = syncsafe::open_regular_beneath(fd_.fd(), *rel, O_NOFOLLOW);
    if (!file) return std::unexpected(open_failure(dir_, relative, dir_ / *rel, file.error()));
    return std::move(*file);
}

std::string file_identity(const syncsafe::File& file) {
    const auto stamp = syncsafe::regular_stamp_of(file);
    return stamp ? syncsafe::stamp_text(*stamp) : std::string();
}

// An empty string means no identity: the path was refused, the file did not open or no stamp could
// be taken.
std::string SessionRoot::identity(std::string_view relative) const {
    auto file = open_file(relative);
    return file ? file_identity(*file) : std::string();
}

bool SessionRoot::has_regular_file(std::string_view relative) const {
    auto rel = confined_relative(dir_, relative);
    if (!rel) return false;
    // O_PATH finds the file without needing permission to read it, so this can be true where
    // open_file fails. The fstat then rules out folders and devices.
    auto file = syncsafe::open_beneath_no_links(fd_.fd(), *rel, O_PATH);
    struct stat st {};
    return file && ::fstat(file->fd(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<syncsafe::File, RecordingError> SessionRoot::open_parent(std::string_view relative) const {
    auto rel = confined_relative(dir_, relative);
    if (!rel) return std::unexpected(rel.error());
    // A bare file name has an empty parent, which can't be opened as a path, so "." names the
    // session folder itself.
    const fs::path parent = rel->has_parent_path() ? rel->parent_path() : fs::path(".");
    auto folder = syncsafe::open_beneath_no_links(fd_.fd(), parent, O_RDONLY | O_DIRECTORY);
    if (!folder) return std::unexpected(open_failure(dir_, relative, dir_ / *rel, folder.error()));
    return std::move(*folder);
}

}  // namespace recording
