#pragma once
// The file store: every step is retried on a fixed, growing schedule while the error is transient
// (a file held by another process for a moment), and behaves like the plain step otherwise.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "syncsafe/error.hpp"
#include "syncsafe/file.hpp"

namespace syncsafe {

namespace fs = std::filesystem;

// Waits before tries 2..8; the first try is made at once.
inline constexpr std::array<std::uint64_t, 7> RETRY_DELAYS_MS{20, 50, 100, 250, 500, 1000, 2000};

// Permission denied (EACCES, EPERM), interrupted (EINTR) and busy (EBUSY, the sharing violation of
// other platforms) go away by themselves; everything else is final at the first try.
bool is_transient(const Error& error);

// <dir>/<name>.tmp beside the target; every atomic write of one target uses the same name.
fs::path temp_path(const fs::path& target);

namespace detail {
void sleep_before_retry(std::uint64_t delay_ms);
void log_success_after(unsigned failed_tries);
// A folder opened for its flush, on the retry schedule (the seam's SyncDir step).
Result<File> open_folder_to_sync(const std::filesystem::path& dir);
template <typename R>
struct is_result : std::false_type {};
template <typename T>
struct is_result<Result<T>> : std::true_type {};
}  // namespace detail

// Runs a step returning Result<T> on the retry schedule and returns its last result.
template <typename Step>
auto retry(Step&& step) -> std::invoke_result_t<Step&> {
    using R = std::invoke_result_t<Step&>;
    static_assert(detail::is_result<R>::value, "syncsafe::retry needs a step returning syncsafe::Result<T>");
    R result = step();
    unsigned failed = 0;
    while (!result && is_transient(result.error()) && failed < RETRY_DELAYS_MS.size()) {
        detail::sleep_before_retry(RETRY_DELAYS_MS[failed]);
        ++failed;
        result = step();
    }
    if (result && failed > 0) detail::log_success_after(failed);
    return result;
}

// Writes a temporary file beside the target (flushed to disk), renames it over the target and
// flushes the directory, so a reader or a power loss sees the old file or the new one, never a part.
// The temporary file is locked from before its truncation to after the rename, so writers in other
// processes take turns. Once the rename is done the write has succeeded: a failed folder flush after
// it is logged as a warning. A flush batch on this thread takes both flushes (sync_batch.hpp).
Result<void> write_atomic(const fs::path& target, std::string_view contents);
Result<void> write_atomic(const fs::path& target, std::span<const std::byte> contents);
// The same for a file that must not exist yet: the rename never replaces what is at the target's
// name; anything there, of any kind, fails the write with "File exists" and stays as it is.
Result<void> write_atomic_new(const fs::path& target, std::string_view contents);
// Every writer below opens its file as own_file.hpp tells: a link, a file with other names or
// anything but a regular file in its place is refused with one warning and left untouched, and
// nothing waits on a FIFO.
// Creates or truncates, writes everything, closes; nothing is forced to disk.
Result<void> write(const fs::path& path, std::string_view contents);
Result<void> write(const fs::path& path, std::span<const std::byte> contents);
// The same with the contents in pieces, written one after the other: a large file need not be put
// together in memory first.
Result<void> write(const fs::path& path, std::span<const std::string_view> pieces);
// Reads a whole file. Like `open`, only a regular file is read: anything else (a FIFO, a device, a
// folder) fails with "not a regular file" at once, never waiting for a writer.
Result<std::string> read(const fs::path& path);
// Like read, but content that is not UTF-8 fails with invalid data.
Result<std::string> read_to_string(const fs::path& path);
// Creates the directory and its missing parents; an existing directory is success. The parent of
// every folder created is flushed, so a new folder survives a power loss.
Result<void> create_dir_all(const fs::path& path);
// Creates this one folder, whose parent must exist; anything already at the path, a folder too, is
// an error (already exists), so the caller knows the folder is its own.
Result<void> create_dir(const fs::path& path);
Result<void> remove_file(const fs::path& path);
Result<void> remove_dir_all(const fs::path& path);
// Removes the folder only while it is empty (a folder with anything in it fails with ENOTEMPTY); not
// retried, as it serves clean-ups that leave a busy folder for later.
Result<void> remove_empty_dir(const fs::path& path);
// Replaces an existing destination.
Result<void> rename(const fs::path& from, const fs::path& to);
// A file the user named (an export), wherever it lies: written as `write` writes, except that
// outside every boundary a link in its place is followed and a file with other names is written,
// as the user chose. Anything but a regular file is refused there too, without waiting.
Result<void> write_chosen(const fs::path& path, std::string_view contents);
Result<File> open(const fs::path& path);         // read only; a regular file only, as `read`
Result<File> create(const fs::path& path);       // write, created or truncated once checked
Result<File> open_append(const fs::path& path);  // append, created, never truncated

// Flushes a directory's entries (after a rename or create in it).
Result<void> sync_dir(const fs::path& dir);
// Flushes several at the same time (about one journal commit in all); the first failure in the
// order given is the answer, the others are still flushed.
Result<void> sync_dirs(std::span<const fs::path> dirs);

}  // namespace syncsafe
