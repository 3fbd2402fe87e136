#pragma once
// Storage housekeeping over the library: the room the raw recordings take, and the removal of the
// chunk WAV files of sessions whose meeting is safely kept in meeting.opus.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/events.hpp"
#include "jsonrec/codec.hpp"

namespace app_core::commands::library {

namespace fs = std::filesystem;
using error::AppError;

inline constexpr std::string_view DELETE_PROGRESS_EVENT = "tamsu://recordings/delete_progress";

struct RecordingsStats {
    std::uint32_t session_count = 0;
    std::uint64_t wav_bytes = 0;
    std::uint64_t opus_bytes = 0;
    std::uint32_t deletable_session_count = 0;
    std::uint64_t deletable_bytes = 0;
    bool operator==(const RecordingsStats&) const = default;
};

struct DeleteRecordingsOutcome {
    std::uint32_t deleted_sessions = 0;
    std::uint64_t freed_bytes = 0;
    bool operator==(const DeleteRecordingsOutcome&) const = default;
};

struct AudioSizes {
    std::uint64_t wav_bytes = 0;   // every *.wav under chunks/, at any depth, links not followed
    std::uint64_t opus_bytes = 0;  // meeting.opus
};

// The real folders directly inside sessions/ (no links), in directory order; none without sessions/.
std::expected<std::vector<fs::path>, AppError> session_dirs(const fs::path& profile);
AudioSizes audio_sizes(const fs::path& session);

// The chunk audio may go only when the meeting survives without it: manifest.json parses and says
// finalized, meeting.opus is a non-empty file, and neither a recording (heartbeat) nor a finalize
// run (finalize.status.json in a working stage) holds the session. Anything unreadable keeps the audio.
bool is_deletable(const fs::path& session);

std::expected<RecordingsStats, AppError> stats(const fs::path& profile);
// Empties chunks/ of every deletable session in listing order and sends one progress event
// {done, total, current} after each; stops at the first chunks/ that cannot be removed or recreated.
std::expected<DeleteRecordingsOutcome, AppError> delete_all_recordings(const fs::path& profile, events::EventBus& app);

// The command answers: {"session_count",...} and {"deleted_sessions","freed_bytes"}, compact.
std::string to_json(const RecordingsStats& s);
std::string to_json(const DeleteRecordingsOutcome& o);

}  // namespace app_core::commands::library

template <>
struct jsonrec::Record<app_core::commands::library::RecordingsStats> {
    using T = app_core::commands::library::RecordingsStats;
    static constexpr std::string_view name = "struct RecordingsStats";
    static constexpr auto fields = std::make_tuple(field("session_count", &T::session_count), field("wav_bytes", &T::wav_bytes),
                                                   field("opus_bytes", &T::opus_bytes),
                                                   field("deletable_session_count", &T::deletable_session_count),
                                                   field("deletable_bytes", &T::deletable_bytes));
};

template <>
struct jsonrec::Record<app_core::commands::library::DeleteRecordingsOutcome> {
    using T = app_core::commands::library::DeleteRecordingsOutcome;
    static constexpr std::string_view name = "struct DeleteRecordingsOutcome";
    static constexpr auto fields = std::make_tuple(field("deleted_sessions", &T::deleted_sessions), field("freed_bytes", &T::freed_bytes));
};
