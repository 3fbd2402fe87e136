#pragma once
// Which chunk WAV a transcript track or a call side reads, confined to the session folder, and the
// level measure the voiceprint code shares.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "records/manifest_parts.hpp"
#include "records/transcript.hpp"
#include "syncsafe/confine.hpp"
#include "syncsafe/own_file.hpp"

namespace app_core::commands::voiceprints::detail {

// The threshold of "loud enough": 0.005 of full scale as a single-precision value.
inline constexpr double MIN_RMS = 0.004999999655410647;

inline const records::ChunkManifest* manifest_chunk(std::span<const records::ChunkManifest> chunks, std::uint32_t index) {
    for (const auto& c : chunks)
        if (c.index == index) return &c;
    return nullptr;
}

// A stored path that would leave the session folder counts as none.
inline std::optional<std::filesystem::path> confined(const std::filesystem::path& session_dir, std::string_view relative) {
    auto path = syncsafe::confined_path(session_dir, relative);
    if (!path) return std::nullopt;
    return *path;
}

// The side's WAV: system_wav_relative, or for the mic side mic_aec_wav_relative when present, else
// mic_wav_relative.
inline std::optional<std::filesystem::path> side_wav(const records::ChunkManifest& chunk, const std::filesystem::path& session_dir,
                                                     bool mic_side) {
    const std::string& relative =
        mic_side ? (chunk.mic_aec_wav_relative ? *chunk.mic_aec_wav_relative : chunk.mic_wav_relative) : chunk.system_wav_relative;
    return confined(session_dir, relative);
}

// The file itself: a link in a session folder is not the session's audio.
inline bool is_regular_file(const std::filesystem::path& path) { return syncsafe::is_own_file(path); }

// Root mean square as a fraction of full scale; 0 for no samples.
inline double rms_fraction(std::span<const std::int16_t> pcm) {
    if (pcm.empty()) return 0.0;
    double sum = 0;
    for (auto s : pcm) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(pcm.size())) / 32768.0;
}

}  // namespace app_core::commands::voiceprints::detail
