#pragma once
// Opening files that come from outside the program's control: an input path may name a FIFO or a
// device, and a session folder may hold links that lead elsewhere.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "syncsafe/error.hpp"
#include "syncsafe/file.hpp"

namespace syncsafe {

// Opens an existing file for reading. The open never waits (a FIFO without a writer would block
// it for ever): anything but a regular file is refused with "not a regular file".
Result<File> open_regular(const std::filesystem::path& path, int extra_flags = 0);

// Opens `relative` under the folder `dir_fd` without ever leaving it: an absolute path, a ".."
// or a symbolic link that leads out of the folder is refused with "path leads outside its folder".
// `flags` are open(2) flags; `mode` applies when O_CREAT is among them.
Result<File> open_beneath(int dir_fd, const std::filesystem::path& relative, int flags, mode_t mode = 0);

// The same, following no link at all on the way, even one that stays inside: the kernel refuses
// any, and so does the walk by components where it cannot.
Result<File> open_beneath_no_links(int dir_fd, const std::filesystem::path& relative, int flags, mode_t mode = 0);

// Whether an error of open_beneath is its refusal to leave the folder.
bool leads_outside(const Error& error);

// open_regular for a file beneath `dir_fd`, following no link on the way (open_beneath_no_links).
// `extra_flags` (O_NOFOLLOW) join the open's own, here and in open_regular.
Result<File> open_regular_beneath(int dir_fd, const std::filesystem::path& relative, int extra_flags = 0);

// How the readers show an open failure: "<system text> (os error N)" for an operating-system
// error, else the error's own message.
std::string open_error_text(const Error& error);

namespace detail {
// What open_beneath does on kernels without openat2: one component at a time, following no link
// at all (even one that stays inside).
Result<File> open_beneath_by_components(int dir_fd, const std::filesystem::path& relative, int flags, mode_t mode);
}  // namespace detail

}  // namespace syncsafe
