#pragma once
// An open file handle owned by value (closed on destruction), as returned by syncsafe::open and friends.
#include <span>
#include <string>
#include <string_view>

#include "syncsafe/error.hpp"

namespace syncsafe {

class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    ~File();
    File(File&& other) noexcept : fd_(other.release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int release();

    // Writes every byte (short writes and EINTR are continued).
    Result<void> write_all(std::string_view bytes);
    Result<void> write_all(std::span<const std::byte> bytes);
    // Reads from the current position to the end.
    Result<std::string> read_to_end();
    // Forces the file's data and metadata to disk.
    Result<void> sync();
    // Closes now and reports the close error (the destructor ignores it).
    Result<void> close();

private:
    int fd_ = -1;
};

}  // namespace syncsafe
