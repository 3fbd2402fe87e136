#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "syncsafe/seam.hpp"
#include "syncsafe/syncsafe.hpp"

namespace syncsafe {
namespace {

using seam::Step;

std::unexpected<Error> os_error(int err) { return std::unexpected(Error::from_errno(err)); }

Result<File> open_flags(Step step, const fs::path& path, int flags) {
    if (int e = seam::injected_fault(step, path)) return os_error(e);
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    return File(fd);
}

// One try of a whole-file write: create or truncate, write, optionally flush to disk, close.
Result<void> write_once(const fs::path& path, std::span<const std::byte> bytes, bool flush_to_disk) {
    auto file = open_flags(Step::Write, path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!file) return std::unexpected(file.error());
    if (auto w = file->write_all(bytes); !w) return w;
    if (flush_to_disk) {
        if (int e = seam::injected_fault(Step::SyncFile, path)) return os_error(e);
        if (auto s = file->sync(); !s) return s;
    }
    return file->close();
}

std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

fs::path parent_or_current(const fs::path& p) {
    auto parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

void discard_temp(const fs::path& tmp) { ::unlink(tmp.c_str()); }

}  // namespace

bool is_transient(const Error& error) {
    switch (error.os_code()) {
        case EACCES:
        case EPERM:
        case EINTR:
        case EBUSY: return true;
        default: return false;
    }
}

fs::path temp_path(const fs::path& target) {
    fs::path tmp = target;
    tmp += ".tmp";
    return tmp;
}

Result<void> write_atomic(const fs::path& target, std::string_view contents) {
    return write_atomic(target, bytes_of(contents));
}

Result<void> write_atomic(const fs::path& target, std::span<const std::byte> contents) {
    const fs::path tmp = temp_path(target);
    if (auto w = retry([&] { return write_once(tmp, contents, true); }); !w) {
        discard_temp(tmp);
        return w;
    }
    if (auto r = syncsafe::rename(tmp, target); !r) {
        discard_temp(tmp);
        return r;
    }
    // The rename itself lives in the directory; flush it too, or a power loss can undo it.
    return sync_dir(parent_or_current(target));
}

Result<void> write(const fs::path& path, std::string_view contents) { return write(path, bytes_of(contents)); }

Result<void> write(const fs::path& path, std::span<const std::byte> contents) {
    return retry([&] { return write_once(path, contents, false); });
}

Result<std::string> read(const fs::path& path) {
    return retry([&]() -> Result<std::string> {
        auto file = open_flags(Step::Read, path, O_RDONLY);
        if (!file) return std::unexpected(file.error());
        return file->read_to_end();
    });
}

Result<std::string> read_to_string(const fs::path& path) {
    auto bytes = read(path);
    if (bytes && !is_valid_utf8(*bytes)) return std::unexpected(Error::invalid_data("stream did not contain valid UTF-8"));
    return bytes;
}

Result<void> create_dir_all(const fs::path& path) {
    return retry([&]() -> Result<void> {
        if (int e = seam::injected_fault(Step::CreateDirAll, path)) return os_error(e);
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec) {
            // Another process may have created it in between.
            std::error_code ec2;
            if (fs::is_directory(path, ec2)) return {};
            return std::unexpected(Error(ec));
        }
        return {};
    });
}

Result<void> remove_file(const fs::path& path) {
    return retry([&]() -> Result<void> {
        if (int e = seam::injected_fault(Step::RemoveFile, path)) return os_error(e);
        if (::unlink(path.c_str()) != 0) return os_error(errno);
        return {};
    });
}

Result<void> remove_dir_all(const fs::path& path) {
    return retry([&]() -> Result<void> {
        if (int e = seam::injected_fault(Step::RemoveDirAll, path)) return os_error(e);
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) return os_error(errno);
        if (S_ISLNK(st.st_mode)) {
            // A link to a folder is removed itself; what it points to is not ours to delete.
            if (::unlink(path.c_str()) != 0) return os_error(errno);
            return {};
        }
        if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec) return std::unexpected(Error(ec));
        return {};
    });
}

Result<void> rename(const fs::path& from, const fs::path& to) {
    return retry([&]() -> Result<void> {
        if (int e = seam::injected_fault(Step::Rename, to)) return os_error(e);
        if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
        return {};
    });
}

Result<File> open(const fs::path& path) {
    return retry([&] { return open_flags(Step::Open, path, O_RDONLY); });
}

Result<File> create(const fs::path& path) {
    return retry([&] { return open_flags(Step::Create, path, O_WRONLY | O_CREAT | O_TRUNC); });
}

Result<File> open_append(const fs::path& path) {
    return retry([&] { return open_flags(Step::OpenAppend, path, O_WRONLY | O_APPEND | O_CREAT); });
}

Result<void> sync_dir(const fs::path& dir) {
    return retry([&]() -> Result<void> {
        auto d = open_flags(Step::SyncDir, dir, O_RDONLY | O_DIRECTORY);
        if (!d) return std::unexpected(d.error());
        // Some file systems cannot flush a directory; that is not a failure of the write.
        if (::fsync(d->fd()) != 0 && errno != EINVAL && errno != ENOTSUP) return os_error(errno);
        return {};
    });
}

}  // namespace syncsafe
