#pragma once
// The one walk over a RIFF/WAVE file's chunks, shared by the strict reader and the header facts.
// It reads by file offset from an open descriptor, so no stream position is relied on, and it ends
// where the file does whatever the sizes claim.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace wav::riff {

// A read that could not be completed: the system's error, or 0 when the file ended first.
struct ReadFault {
    int os_code = 0;
    bool ended() const { return os_code == 0; }
};

// Exactly `n` bytes from offset `at`.
std::expected<void, ReadFault> read_at(int fd, std::uint64_t at, unsigned char* buf, std::size_t n);

// "RIFF" <size> "WAVE": what the first 12 bytes say.
struct Preamble {
    enum class Form { Wave, NoRiffTag, NoWaveTag };
    Form form = Form::Wave;
    std::uint32_t riff_size = 0;
};
std::expected<Preamble, ReadFault> read_preamble(int fd);

struct Chunk {
    char id[4]{};
    std::uint32_t size = 0;  // as its header states it
    std::uint64_t body = 0;  // file offset of its first byte
    bool is(std::string_view tag) const { return std::string_view(id, sizeof id) == tag; }
};

// The chunk headers after the preamble, in file order; each chunk is stepped over with its pad byte
// (chunks are padded to an even length).
class ChunkWalk {
public:
    explicit ChunkWalk(int fd) : fd_(fd) {}
    // The next chunk, or nothing once the file holds no further whole 8-byte chunk header.
    std::expected<std::optional<Chunk>, ReadFault> next();

private:
    int fd_;
    std::uint64_t pos_ = 12;
};

}  // namespace wav::riff
