#pragma once
// The live transcript as the page shows it after a reload: the final lines and the marks of possibly
// missed speech of a session's live_transcript.jsonl, never the interim guesses.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "jsonrec/codec.hpp"

namespace tamsu_app {

enum class LiveTrack : std::uint8_t { mic, system };
enum class LiveLine : std::uint8_t { final, possible_missed_speech };

struct LiveTranscriptEntry {
    LiveTrack track = LiveTrack::mic;
    std::uint32_t start_ms = 0;
    std::uint32_t end_ms = 0;
    std::string text;
    LiveLine kind = LiveLine::final;

    bool operator==(const LiveTranscriptEntry&) const = default;
};

// The entries of the session's live_transcript.jsonl in file order; none when the file is missing or is not
// a plain file. A read failure is Config "read live transcript: <error>".
std::expected<std::vector<LiveTranscriptEntry>, app_core::error::AppError> read_live_transcript(
    const std::filesystem::path& profile, std::string_view session_id);

}  // namespace tamsu_app

// The answer of read_live_transcript, one entry of it.
template <>
struct jsonrec::UnitEnum<tamsu_app::LiveTrack> {
    static constexpr std::array<std::string_view, 2> names{"mic", "system"};
};
template <>
struct jsonrec::UnitEnum<tamsu_app::LiveLine> {
    static constexpr std::array<std::string_view, 2> names{"final", "possible_missed_speech"};
};
template <>
struct jsonrec::Record<tamsu_app::LiveTranscriptEntry> {
    using T = tamsu_app::LiveTranscriptEntry;
    static constexpr std::string_view name = "struct LiveTranscriptEntry";
    static constexpr auto fields = std::make_tuple(field("track", &T::track), field("start_ms", &T::start_ms), field("end_ms", &T::end_ms),
                                                   field("text", &T::text), field("kind", &T::kind));
};
