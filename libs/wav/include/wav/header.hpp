#pragma once
// The canonical 44-byte WAV header (RIFF, a 16-byte fmt chunk, then data) and the little-endian
// fields it is made of. Every writer of the system starts its files with this header.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wav {

enum class SampleFormat { Int, Float };

inline constexpr std::size_t kHeaderBytes = 44;
// Where a writer that grows its file in place patches the two size fields.
inline constexpr std::size_t kRiffSizeOffset = 4;
inline constexpr std::size_t kDataSizeOffset = 40;

struct PcmLayout {
    SampleFormat format = SampleFormat::Int;
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 16000;
    std::uint16_t bits_per_sample = 16;
};

// 16-bit integer mono, the form of every chunk track and derived track.
constexpr PcmLayout pcm16_mono(std::uint32_t sample_rate) { return {SampleFormat::Int, 1, sample_rate, 16}; }

inline void put_le16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_le32(unsigned char* p, std::uint32_t v) {
    put_le16(p, static_cast<std::uint16_t>(v));
    put_le16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The header of a file whose data chunk holds `data_bytes` bytes (format tag 1 or 3).
std::array<unsigned char, kHeaderBytes> canonical_header(const PcmLayout& layout, std::uint32_t data_bytes);
// A whole 16-bit mono file in memory: the header, then the samples.
std::vector<std::uint8_t> pcm16_mono_bytes(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

}  // namespace wav
