#include "records/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace records {
namespace {

std::string os_error(std::string_view what, const std::filesystem::path& p, int err) {
    return std::string(what) + " " + p.string() + ": " + std::strerror(err);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::string temp = (folder / ("." + target.filename().string() + ".tmp.XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return std::unexpected(os_error("create temporary file for", target, errno));
    auto abandon = [&](std::string_view what) {
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(os_error(what, target, err));
    };
    if (!write_all(fd, bytes)) return abandon("write");
    if (::fsync(fd) != 0) return abandon("sync");
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(os_error("close", target, err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(os_error("rename onto", target, err));
    }
    // The rename is durable only once the folder itself is synced.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::unexpected(os_error("open folder of", target, errno));
    int rc = ::fsync(dir);
    int err = errno;
    ::close(dir);
    if (rc != 0) return std::unexpected(os_error("sync folder of", target, err));
    return {};
}

}  // namespace records
