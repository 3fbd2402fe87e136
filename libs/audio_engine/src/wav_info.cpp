#include "audio_engine/wav_info.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace audio_engine {
namespace {

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::unexpected<AudioEngineError> malformed(const char* what) { return std::unexpected(AudioEngineError::wav(what)); }

}  // namespace

std::expected<WavInfo, AudioEngineError> read_wav_info(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(AudioEngineError::io(std::error_code(errno, std::generic_category())));
    std::error_code ec;
    WavInfo info;
    info.file_bytes = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(AudioEngineError::io(ec));

    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return malformed("not a RIFF/WAVE file");
    info.riff_size = u32(head + 4);

    // Walk the chunks up to "data"; every offset is checked against the file's length.
    bool have_fmt = false;
    std::uint64_t pos = 12;
    while (pos + 8 <= info.file_bytes) {
        unsigned char chunk[8];
        in.seekg(static_cast<std::streamoff>(pos));
        if (!in.read(reinterpret_cast<char*>(chunk), sizeof chunk)) break;
        const std::uint32_t size = u32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[16];
            if (size < sizeof fmt || !in.read(reinterpret_cast<char*>(fmt), sizeof fmt))
                return malformed("fmt chunk shorter than 16 bytes");
            info.audio_format = u16(fmt);
            info.channels = u16(fmt + 2);
            info.sample_rate = u32(fmt + 4);
            info.byte_rate = u32(fmt + 8);
            info.block_align = u16(fmt + 12);
            info.bits_per_sample = u16(fmt + 14);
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

}  // namespace audio_engine
