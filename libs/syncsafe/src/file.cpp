#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "syncsafe/file.hpp"

namespace syncsafe {

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int File::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

Result<void> File::write_all(std::string_view bytes) {
    return write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

Result<void> File::write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::from_errno(errno));
        }
        if (n == 0) return std::unexpected(Error::from_errno(EIO));
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return {};
}

Result<std::string> File::read_to_end() {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::from_errno(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

Result<void> File::sync() {
    if (::fsync(fd_) != 0) return std::unexpected(Error::from_errno(errno));
    return {};
}

Result<void> File::close() {
    int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(Error::from_errno(errno));
    return {};
}

}  // namespace syncsafe
