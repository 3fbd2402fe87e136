/*
 * Condenses a stat result into modification time, size, inode and device, and prints those four as
 * one line of text.
 */
#include "syncsafe/file_stamp.hpp"

#include <fmt/format.h>

namespace syncsafe {

namespace {
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
}

FileStamp stamp_from(const struct stat& st) {
    return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec, static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev)};
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stamp_from(st);
}

// lstat stamps a link itself, where stamp_of stamps the file it points to.
std::optional<FileStamp> link_stamp_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return stamp_from(st);
}

// Asks the open descriptor, so a rename over the path meanwhile cannot put another file's stamp in
// the answer.
std::optional<FileStamp> regular_stamp_of(const File& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return stamp_from(st);
}

std::string stamp_text(const FileStamp& s) {
    // Floor division: a time before 1970 keeps a nanosecond part in 0..999999999, as stat gives it.
    std::int64_t seconds = s.mtime_ns / kNsPerSecond, ns = s.mtime_ns % kNsPerSecond;
    // Integer division truncates toward zero: -1 ns gives 0 s and -1 ns, turned here into -1 s and
    // 999999999 ns.
    if (ns < 0) {
        ns += kNsPerSecond;
        --seconds;
    }
    return fmt::format("{}:{}:{}:{}.{:09}", s.device, s.inode, s.size, seconds, ns);
}

}  // namespace syncsafe
