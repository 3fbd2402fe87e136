/*
 * Lays out the 44-byte WAV header field by field, and builds a whole 16-bit mono file by putting
 * the samples behind it.
 */
#include "wav/header.hpp"

#include <cstring>

namespace wav {

std::array<unsigned char, kHeaderBytes> canonical_header(const PcmLayout& layout, std::uint32_t data_bytes) {
    // Bytes per frame: 16-bit stereo gives 2 * 2 = 4.
    const std::uint16_t block_align = static_cast<std::uint16_t>(layout.channels * (layout.bits_per_sample / 8));
    std::array<unsigned char, kHeaderBytes> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out the 8 bytes of its own tag and size field, so 44 - 8 = 36 is added
    // to the data.
    put_le32(h.data() + kRiffSizeOffset, 36 + data_bytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put_le32(h.data() + 16, 16);
    put_le16(h.data() + 20, layout.format == SampleFormat::Float ? 3 : 1);
    put_le16(h.data() + 22, layout.channels);
    put_le32(h.data() + 24, layout.sample_rate);
    put_le32(h.data() + 28, layout.sample_rate * block_align);
    put_le16(h.data() + 32, block_align);
    put_le16(h.data() + 34, layout.bits_per_sample);
    std::memcpy(h.data() + 36, "data", 4);
    put_le32(h.data() + kDataSizeOffset, data_bytes);
    return h;
}

std::vector<std::uint8_t> pcm16_mono_bytes(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    const auto header = canonical_header(pcm16_mono(sample_rate), data);
    std::vector<std::uint8_t> out(kHeaderBytes + std::size_t{data});
    std::memcpy(out.data(), header.data(), kHeaderBytes);
    // Written byte by byte, so the file is little-endian on any host; -2 becomes FE FF.
    for (std::size_t i = 0; i < samples.size(); ++i) put_le16(out.data() + kHeaderBytes + 2 * i, static_cast<std::uint16_t>(samples[i]));
    return out;
}

}  // namespace wav
