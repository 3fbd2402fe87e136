#pragma once
// The files a folder holds as its own (a session's transcript, manifest, audio), read and written:
// the file itself, never what a link put in its place points at. The folder is the caller's to
// confine.
#include <filesystem>
#include <string>
#include <string_view>

#include "syncsafe/error.hpp"
#include "syncsafe/file.hpp"
#include "syncsafe/seam.hpp"

namespace syncsafe {

// Opens the file for reading without following a link in its last component (O_NOFOLLOW). A link
// counts as absent: a not-found error, and a warning that names the path (never its target).
// Otherwise as open_regular: one try, and anything but a regular file refused without waiting.
Result<File> open_own_file(const std::filesystem::path& path);
// The whole file through open_own_file, retried as `read` is.
Result<std::string> read_own_file(const std::filesystem::path& path);
// The same, failing on content that is not UTF-8 as `read_to_string` does.
Result<std::string> read_own_text(const std::filesystem::path& path);
// Whether the path is a regular file itself; a link to one is not (and nothing is logged).
bool is_own_file(const std::filesystem::path& path);

// Writing: every writer of the store (`write`, `create`, `open_append`, the temporary file of
// `write_atomic`) opens its file the one way below. A symbolic link in the file's place, or a file
// with other names (a hard link), would carry the write to a file outside the folder, and a FIFO
// would hold the writer for ever: each is refused with an error and one warning that names the path
// (never its target), and is left untouched.

// Whether a write failed because the thing in the file's place is not a file to write (a link, a
// file with other names, not a regular file): trying again changes nothing until it is removed.
bool is_refused_write(const Error& error);

namespace detail {
// Who chose the file: the program (its own folders) or the user (an export, wherever it lies).
enum class Chooser { program, user };
// Opens `path` with `flags` (O_WRONLY, O_APPEND) and O_CREAT, never through a link in its place
// (O_NOFOLLOW), never waiting (O_NONBLOCK), and only a regular file with one name; nothing is
// truncated here. The seam's `step` comes first. A file the user chose outside every boundary
// is opened as the user named it: a link there is followed and other names are allowed; only
// what is not a regular file is refused.
Result<File> open_for_writing(seam::Step step, const std::filesystem::path& path, int flags, Chooser chooser = Chooser::program);
// The check of a file opened with O_NONBLOCK (and O_NOFOLLOW: ELOOP and ENXIO from that open go in
// `opened`): the file back in blocking mode, or the refusal. `Names::any` lets a file the user
// chose have other names.
enum class Names { one, any };
Result<File> require_own(Result<File> opened, const std::filesystem::path& path, Names names = Names::one);
}  // namespace detail

}  // namespace syncsafe
