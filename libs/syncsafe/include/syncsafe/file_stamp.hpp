#pragma once
// What identifies one version of a file: its last-write time, and also its size, inode and device,
// since a rewrite within one timestamp tick leaves the time unchanged and a file replaced by rename
// keeps its size. Work derived from a file keeps the stamp it was made from to tell when it is stale.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "syncsafe/file.hpp"

namespace syncsafe {

struct FileStamp {
    std::int64_t mtime_ns = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_from(const struct ::stat& st);
// None when the file's metadata cannot be read (a missing file).
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);
// The same of the path itself: a link is stamped as a link, not as what it points at.
std::optional<FileStamp> link_stamp_of(const std::filesystem::path& path);
// The open file's, when it is a regular file.
std::optional<FileStamp> regular_stamp_of(const File& file);

// The stamp as text, "device:inode:size:seconds.nanoseconds", as files that record one hold it.
std::string stamp_text(const FileStamp& stamp);

}  // namespace syncsafe
