#pragma once
// live_transcript.jsonl: one JSON line per final live segment and per marker of possibly missed
// speech, appended while a recording runs and read again by the interface and by finalize.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_engine/device_event.hpp"
#include "jsonrec/codec.hpp"
#include "syncsafe/error.hpp"
#include "syncsafe/file.hpp"

namespace recording::live_transcript {

enum class LiveLineKind : std::uint8_t { Final, PossibleMissedSpeech };

struct LiveTranscriptLine {
    audio_engine::CaptureTrack track = audio_engine::CaptureTrack::Mic;
    std::uint32_t start_ms = 0;  // session time
    std::uint32_t end_ms = 0;
    std::string text;            // empty for a marker
    bool final = true;
    std::int64_t received_at_unix = 0;
    LiveLineKind kind = LiveLineKind::Final;

    bool operator==(const LiveTranscriptLine&) const = default;
};

// live_transcript.jsonl of one recording, open for appending; closes the file when dropped.
struct LiveTranscriptWriter {
    std::filesystem::path path;
    syncsafe::File file;
};

// Creates the file when missing; never truncates.
syncsafe::Result<LiveTranscriptWriter> open_writer(const std::filesystem::path& path);

// Appends the line as one compact JSON object and an LF in a single write, so the system has it at
// once (nothing is forced to disk). On an error part of the line may already be in the file.
syncsafe::Result<void> append_line(LiveTranscriptWriter& writer, const LiveTranscriptLine& line);

// Every line of the file in order. Blank lines are skipped; a line that does not decode is skipped
// with a warning. Fails as a whole when the file cannot be opened or read, or holds bytes that are
// not UTF-8 ("stream did not contain valid UTF-8").
syncsafe::Result<std::vector<LiveTranscriptLine>> read_lines(const std::filesystem::path& path);

}  // namespace recording::live_transcript

template <>
struct jsonrec::UnitEnum<audio_engine::CaptureTrack> {
    static constexpr std::array<std::string_view, 2> names{"mic", "system"};
};

template <>
struct jsonrec::UnitEnum<recording::live_transcript::LiveLineKind> {
    static constexpr std::array<std::string_view, 2> names{"final", "possiblemissedspeech"};
};

template <>
struct jsonrec::Record<recording::live_transcript::LiveTranscriptLine> {
    using T = recording::live_transcript::LiveTranscriptLine;
    static constexpr std::string_view name = "struct LiveTranscriptLine";
    static constexpr auto fields = std::make_tuple(
        field("track", &T::track), field("start_ms", &T::start_ms), field("end_ms", &T::end_ms), field("text", &T::text),
        field("final", &T::final), field("received_at_unix", &T::received_at_unix), field("kind", &T::kind).with_default());
};
