/*
 * Collects a WAV file's format and size fields by walking its chunks up to data, without reading
 * samples. The length and all fields come from one open descriptor, and the fmt chunk has to come
 * before data.
 */
#include "wav/facts.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "riff_chunks.hpp"
#include "syncsafe/open_input.hpp"
#include "wav/header.hpp"

namespace wav {
namespace {

std::unexpected<FactsError> malformed(const char* what) { return std::unexpected(FactsError{FactsError::Kind::Malformed, 0, what}); }
std::unexpected<FactsError> io_failure(int err) { return std::unexpected(FactsError{FactsError::Kind::Io, err, {}}); }

}  // namespace

std::expected<WavFacts, FactsError> read_facts(const std::filesystem::path& path) {
    // A FIFO or a device is refused rather than waited on.
    auto file = syncsafe::open_regular(path);
    if (!file) {
        // Code 0 means there was no system error, so the message text is kept instead.
        if (const int err = file.error().os_code()) return io_failure(err);
        return std::unexpected(FactsError{FactsError::Kind::Io, 0, file.error().message()});
    }
    const int fd = file->fd();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return io_failure(errno);
    WavFacts info;
    info.file_bytes = static_cast<std::uint64_t>(st.st_size);

    const auto preamble = riff::read_preamble(fd);
    // A failed or short read of the preamble is reported as malformed too, not as Io.
    if (!preamble || preamble->form != riff::Preamble::Form::Wave) return malformed("not a RIFF/WAVE file");
    info.riff_size = preamble->riff_size;

    // Up to "data"; a read that fails ends the walk as the file's end does.
    bool have_fmt = false;
    riff::ChunkWalk walk(fd);
    // The outer test stops at a read error, the inner one at the file's end.
    for (auto chunk = walk.next(); chunk && *chunk; chunk = walk.next()) {
        const riff::Chunk& c = **chunk;
        if (c.is("fmt ")) {
            unsigned char fmt[16];
            // A longer fmt chunk is accepted; only its first 16 bytes are read.
            if (c.size < sizeof fmt || !riff::read_at(fd, c.body, fmt, sizeof fmt))
                return malformed("fmt chunk shorter than 16 bytes");
            info.audio_format = le16(fmt);
            info.channels = le16(fmt + 2);
            info.sample_rate = le32(fmt + 4);
            info.byte_rate = le32(fmt + 8);
            info.block_align = le16(fmt + 12);
            info.bits_per_sample = le16(fmt + 14);
            have_fmt = true;
        } else if (c.is("data")) {
            if (!have_fmt) return malformed("data chunk before the fmt chunk");
            info.data_offset = c.body;
            info.data_bytes = c.size;
            return info;
        }
    }
    // Reached when the walk ends before data; have_fmt tells which chunk was missing first.
    return malformed(have_fmt ? "no data chunk" : "no fmt chunk");
}

}  // namespace wav
