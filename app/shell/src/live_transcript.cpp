/*
 * Reads a session's live transcript from disk into entries, keeping final lines and possible
 * missed speech. An absent file counts as an empty transcript, while a file that exists but cannot
 * be read gives an error.
 */
#include "tamsu_app/live_transcript.hpp"

#include "app_core/paths.hpp"
#include "recording/live/live_transcript.hpp"

namespace tamsu_app {

namespace fs = std::filesystem;
namespace lt = recording::live_transcript;

std::expected<std::vector<LiveTranscriptEntry>, app_core::error::AppError> read_live_transcript(const fs::path& profile,
                                                                                               std::string_view session_id) {
    const fs::path path = app_core::paths::session_dir(profile, session_id) / "live_transcript.jsonl";
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A failed status call or a directory in the file's place also gives an empty list.
    if (ec || !fs::is_regular_file(status)) return std::vector<LiveTranscriptEntry>{};
    auto lines = lt::read_lines(path);
    // A link in the file's place reads as no file, as a file deleted meanwhile does.
    if (!lines && lines.error().is(std::errc::no_such_file_or_directory)) return std::vector<LiveTranscriptEntry>{};
    if (!lines) return std::unexpected(app_core::error::AppError::config("read live transcript: " + lines.error().message()));
    std::vector<LiveTranscriptEntry> out;
    for (const auto& line : *lines) {
        const bool missed = line.kind == lt::LiveLineKind::PossibleMissedSpeech;
        // Interim lines are dropped unless they mark missed speech. A line that is both final and
        // missed speech is reported as missed speech.
        if (!line.final && !missed) continue;
        out.push_back({line.track == audio_engine::CaptureTrack::System ? LiveTrack::system : LiveTrack::mic, line.start_ms, line.end_ms,
                       line.text, missed ? LiveLine::possible_missed_speech : LiveLine::final});
    }
    return out;
}

}  // namespace tamsu_app
