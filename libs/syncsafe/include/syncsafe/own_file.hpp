#pragma once
// Reading the files a folder holds as its own (a session's transcript, manifest, audio): the file
// itself, never what a link put in its place points at. The folder is the caller's to confine.
#include <filesystem>
#include <string>
#include <string_view>

#include "syncsafe/error.hpp"
#include "syncsafe/file.hpp"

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

// Writing into such a folder: a symbolic link in the file's place, or a file with other names (a
// hard link), would carry the write to a file outside it. Both are refused with an error and a
// warning that names the path (never its target); so is anything but a regular file, without
// waiting. Retried as `open_append` is.
// Opens for appending: created when missing, never truncated.
Result<File> open_own_append(const std::filesystem::path& path);
// Opens for writing from the start (created when missing), truncated only once the file is checked.
Result<File> open_own_truncated(const std::filesystem::path& path);
// Replaces the content in place through open_own_truncated.
Result<void> write_own(const std::filesystem::path& path, std::string_view contents);

namespace detail {
// The check of both on a file opened with O_NOFOLLOW | O_NONBLOCK (ELOOP from that open goes in
// `opened`): the file back in blocking mode, or the refusal.
Result<File> require_own(Result<File> opened, const std::filesystem::path& path);
}  // namespace detail

}  // namespace syncsafe
