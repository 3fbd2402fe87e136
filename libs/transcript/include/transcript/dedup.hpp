#pragma once
// Cross-track de-duplication: speech heard on both tracks keeps its loud copy, bare
// acknowledgements and words repeated across a segment seam go, and bounds tighten to the audible
// speech.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "records/transcript.hpp"
#include "transcript/error.hpp"
#include "wav/wav_io.hpp"

namespace transcript::dedup {

struct DedupConfig {
    float min_similarity = 0.6f;
    float mic_max_dbfs = -35.0f;
    float system_max_dbfs = -35.0f;
    std::uint32_t slack_ms = 500;
    bool drop_backchannels = true;
};

struct DedupOutcome {
    records::SessionTranscript transcript;
    std::uint64_t dropped = 0;
    std::uint64_t kept = 0;
    std::uint64_t trimmed = 0;
    DedupConfig config;
};

// Reads one chunk's two tracks at a time; chunks without both tracks with segments are copied
// unread. A track WAV that does not read (or whose path leads out of the session folder) fails
// the whole call.
std::expected<DedupOutcome, TranscriptError> dedup_session(const records::SessionTranscript& transcript,
                                                           const std::filesystem::path& session_dir,
                                                           const DedupConfig& config);

// Words a recogniser repeated at the start of a segment from the end of the previous one (three or
// more) are cut, moving the start proportionally; a segment that is nothing but the repeat goes.
std::vector<records::Segment> trim_seam_repeats(const std::vector<records::Segment>& segments, std::uint32_t slack_ms,
                                                std::uint64_t& dropped);
std::vector<records::Segment> tighten_segments(std::vector<records::Segment> segments, const wav::DecodedWavI16& wav,
                                               std::uint64_t& trimmed);
// New bounds around the 100 ms windows within 20 dB of the loudest (and above -55 dBFS), with
// 120 ms before and 220 ms after; none when the span is silent or empty.
std::optional<std::pair<std::uint32_t, std::uint32_t>> tighten_to_speech(const wav::DecodedWavI16& wav,
                                                                         std::uint32_t start_ms, std::uint32_t end_ms);

}  // namespace transcript::dedup
