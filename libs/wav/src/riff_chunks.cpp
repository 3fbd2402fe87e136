/*
 * Reads RIFF structure at explicit offsets, so the descriptor's own position is neither used nor
 * moved.
 */
#include "riff_chunks.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wav/header.hpp"

namespace wav::riff {

std::expected<void, ReadFault> read_at(int fd, std::uint64_t at, unsigned char* buf, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(ReadFault{errno ? errno : EIO});
        // A fault without an error number stands for the end of the file.
        if (got == 0) return std::unexpected(ReadFault{});
        buf += got;
        at += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return {};
}

std::expected<Preamble, ReadFault> read_preamble(int fd) {
    unsigned char head[12];
    if (auto r = read_at(fd, 0, head, sizeof head); !r) return std::unexpected(r.error());
    Preamble p;
    p.riff_size = le32(head + 4);
    if (std::memcmp(head, "RIFF", 4) != 0) p.form = Preamble::Form::NoRiffTag;
    else if (std::memcmp(head + 8, "WAVE", 4) != 0) p.form = Preamble::Form::NoWaveTag;
    return p;
}

std::expected<std::optional<Chunk>, ReadFault> ChunkWalk::next() {
    unsigned char head[8];
    if (auto r = read_at(fd_, pos_, head, sizeof head); !r) {
        // A header cut off partway also counts as the end, since read_at wants all 8 bytes.
        if (r.error().ended()) return std::nullopt;
        return std::unexpected(r.error());
    }
    Chunk c;
    std::memcpy(c.id, head, sizeof c.id);
    c.size = le32(head + 4);
    c.body = pos_ + sizeof head;
    // Chunks start on even offsets, so an odd size is followed by a pad byte: body 20 with size 5
    // leads to 26.
    pos_ = c.body + c.size + (c.size & 1u);
    return c;
}

}  // namespace wav::riff
