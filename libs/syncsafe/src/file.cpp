#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    constexpr size_t STEP = 65536;
    std::string out;
    // Room for the whole file and one byte more, so the read that sees its end needs no more: a file
    // of megabytes is then read straight into place, neither copied nor grown step by step.
    struct stat st{};
    const bool sized = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    out.reserve(sized ? static_cast<size_t>(st.st_size) + 1 : STEP);
    for (;;) {
        if (out.size() == out.capacity()) out.reserve(out.size() + STEP);
        const size_t at = out.size(), room = out.capacity() - at;
        ssize_t n = 0;
        int err = 0;
        // Within the capacity, so the text stays where it is; only what was read counts.
        out.resize_and_overwrite(at + room, [&](char* p, size_t) {
            n = ::read(fd_, p + at, room);
            err = errno;
            return at + static_cast<size_t>(std::max<ssize_t>(n, 0));
        });
        if (n < 0) {
            if (err == EINTR) continue;
            return std::unexpected(Error::from_errno(err));
        }
        if (n == 0) break;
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
