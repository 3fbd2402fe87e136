#pragma once
// Which of the two tracks heard a sound first: the session evidence of echo and bleed, and the
// judge of one mic line against one system line with the same words.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "transcript/error.hpp"
#include "transcript/live_line.hpp"

namespace transcript::echo_direction {

// True when the whole file's level lies below the silence floor (a hair under -65 dBFS).
std::expected<bool, TranscriptError> is_silent_wav(const std::filesystem::path& path);

// One manifest chunk as the echo tests and the promotion see it.
struct ChunkOffset {
    std::optional<std::uint64_t> mic_host_ns;
    std::optional<std::uint64_t> system_host_ns;
    std::optional<std::uint64_t> mic_samples;
    std::optional<std::uint64_t> system_samples;
    std::string mic_path;     // relative to the session folder; the echo-cancelled file when there is one
    std::string system_path;  // relative to the session folder
    std::uint32_t chunk_index = 0;
    std::uint32_t start_offset_ms = 0;  // on the session timeline
    bool mic_is_aec = false;
};

enum class PairVerdict : std::uint8_t { SystemFirst = 0, MicFirst = 1, Undecided = 2 };

struct EchoEvidence {
    float fraction = 0;  // windows with a clear 20-500 ms delay, over all windows
    float windows = 0;
};

// Samples to add to a mic position to reach the same moment in the system file: the difference of
// the file lengths, unless the capture stamps disagree by over 0.1 s and the lengths by over 30 s.
// 0 when stamps are missing or the answer is implausible (over 120 s, or not below either length).
std::int64_t capture_stamp_offset(const ChunkOffset& chunk, std::uint64_t mic_len, std::uint64_t sys_len,
                                  std::uint32_t rate);

// Over every readable chunk, up to `max_windows` loud 6 s window pairs per chunk. Never fails.
EchoEvidence echo_evidence(const std::filesystem::path& session_dir, const std::vector<ChunkOffset>& chunks,
                           std::uint32_t max_windows);

// The judge of one promotion attempt. Decoded chunks are kept for the four most recently used;
// chunks that could not be decoded stay marked for the judge's life. Not shared between threads.
class DirectionCache {
public:
    DirectionCache(std::filesystem::path session_dir, std::vector<ChunkOffset> chunks);

    // Undecided unless the system audio clearly leads (SystemFirst) or lags (MicFirst) the mic by
    // more than 20 ms over the first 20 s of the pair.
    PairVerdict judge_pair(const LiveLine& mic, const LiveLine& system);
    // Chunk decodes done so far (a re-decode after eviction counts again).
    std::size_t decodes() const { return decodes_; }

    static constexpr std::size_t kKeptChunks = 4;

private:
    struct ChunkAudio {
        std::vector<float> mic;
        std::vector<float> sys;
        std::uint32_t rate = 0;
        std::int64_t offset = 0;
    };
    const ChunkAudio* audio_of(const ChunkOffset& chunk);

    std::filesystem::path session_dir_;
    std::vector<ChunkOffset> chunks_;  // one small record per chunk
    std::list<std::pair<std::uint32_t, ChunkAudio>> recent_;  // most recently used first
    std::unordered_map<std::uint32_t, bool> unavailable_;
    std::size_t decodes_ = 0;
};

// A stretch of the session timeline that no live line covers.
struct CoverageGap {
    std::uint32_t start_ms = 0;
    std::uint32_t end_ms = 0;
    bool operator==(const CoverageGap&) const = default;
};

// Holes longer than `bridge_ms` between the spans and up to `total_ms`, in ascending order.
std::vector<CoverageGap> coverage_gaps(std::vector<std::pair<std::uint32_t, std::uint32_t>> spans, std::uint32_t total_ms,
                                       std::uint32_t bridge_ms);

}  // namespace transcript::echo_direction
