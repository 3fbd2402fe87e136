#pragma once
// Reads the header facts of a RIFF/WAVE file without loading its samples, to check chunk files from
// outside the writer.
#include <cstdint>
#include <expected>
#include <filesystem>

#include "audio_engine/engine_error.hpp"

namespace audio_engine {

struct WavInfo {
    std::uint64_t file_bytes = 0;
    std::uint32_t riff_size = 0;
    std::uint16_t audio_format = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t byte_rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits_per_sample = 0;
    std::uint64_t data_offset = 0;  // first sample byte
    std::uint32_t data_bytes = 0;   // as the header states it

    std::uint64_t frames() const { return block_align ? data_bytes / block_align : 0; }
    double duration_seconds() const { return sample_rate ? static_cast<double>(frames()) / sample_rate : 0.0; }
    // True when both size fields agree with the file's length (what a crash-safe writer keeps).
    bool sizes_match_file() const { return riff_size + 8ull == file_bytes && data_offset + data_bytes == file_bytes; }
};

std::expected<WavInfo, AudioEngineError> read_wav_info(const std::filesystem::path& path);

}  // namespace audio_engine
