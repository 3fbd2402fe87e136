#include "wav/facts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "syncsafe/open_input.hpp"
#include "wav/header.hpp"

namespace wav {
namespace {

std::unexpected<FactsError> malformed(const char* what) { return std::unexpected(FactsError{FactsError::Kind::Malformed, 0, what}); }
std::unexpected<FactsError> io_failure(int err) { return std::unexpected(FactsError{FactsError::Kind::Io, err, {}}); }

bool read_at(int fd, std::uint64_t at, unsigned char* buf, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buf += got;
        at += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::expected<WavFacts, FactsError> read_facts(const std::filesystem::path& path) {
    // A FIFO or a device is refused rather than waited on.
    auto file = syncsafe::open_regular(path);
    if (!file) {
        if (const int err = file.error().os_code()) return io_failure(err);
        return std::unexpected(FactsError{FactsError::Kind::Io, 0, file.error().message()});
    }
    const int fd = file->fd();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return io_failure(errno);
    WavFacts info;
    info.file_bytes = static_cast<std::uint64_t>(st.st_size);

    unsigned char head[12];
    if (!read_at(fd, 0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return malformed("not a RIFF/WAVE file");
    info.riff_size = le32(head + 4);

    // Walk the chunks up to "data"; every offset is checked against the file's length.
    bool have_fmt = false;
    std::uint64_t pos = 12;
    while (pos + 8 <= info.file_bytes) {
        unsigned char chunk[8];
        if (!read_at(fd, pos, chunk, sizeof chunk)) break;
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[16];
            if (size < sizeof fmt || !read_at(fd, pos + 8, fmt, sizeof fmt))
                return malformed("fmt chunk shorter than 16 bytes");
            info.audio_format = le16(fmt);
            info.channels = le16(fmt + 2);
            info.sample_rate = le32(fmt + 4);
            info.byte_rate = le32(fmt + 8);
            info.block_align = le16(fmt + 12);
            info.bits_per_sample = le16(fmt + 14);
            have_fmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_fmt) return malformed("data chunk before the fmt chunk");
            info.data_offset = pos + 8;
            info.data_bytes = size;
            return info;
        }
        pos += 8ull + size + (size & 1u);  // chunks are padded to an even length
    }
    return malformed(have_fmt ? "no data chunk" : "no fmt chunk");
}

}  // namespace wav
