#pragma once
// The header facts of a RIFF/WAVE file read without loading its samples, to check chunk files from
// outside the writer. Unlike WavReader this judges nothing about the format: it reports what the
// header states, stale sizes included.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace wav {

struct WavFacts {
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

struct FactsError {
    enum class Kind { Io, Malformed };
    Kind kind = Kind::Io;
    int os_code = 0;   // Io: the system error, when there was one
    std::string text;  // Io without a system error, or what is malformed
};

std::expected<WavFacts, FactsError> read_facts(const std::filesystem::path& path);

}  // namespace wav
