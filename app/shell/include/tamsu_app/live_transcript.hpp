#pragma once
// The live transcript as the page shows it after a reload: the final lines and the marks of possibly
// missed speech of a session's live_transcript.jsonl, never the interim guesses.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"

namespace tamsu_app {

struct LiveTranscriptEntry {
    std::string track;  // "mic" or "system"
    std::uint32_t start_ms = 0;
    std::uint32_t end_ms = 0;
    std::string text;
    std::string kind;  // "final" or "possible_missed_speech"

    bool operator==(const LiveTranscriptEntry&) const = default;
};

// The entries of the session's live_transcript.jsonl in file order; none when the file is missing or is not
// a plain file. A read failure is Config "read live transcript: <error>".
std::expected<std::vector<LiveTranscriptEntry>, app_core::error::AppError> read_live_transcript(
    const std::filesystem::path& profile, std::string_view session_id);

// The answer: a compact JSON array, keys in the order of the struct.
std::string live_transcript_answer(const std::vector<LiveTranscriptEntry>& entries);

}  // namespace tamsu_app
