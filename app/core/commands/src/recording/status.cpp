// The active recording's handle and status, the two recording events, the manifest helpers and the
// speech-level rule of the recording commands.
#include "app_core/commands/recording/recording.hpp"
#include "jsonrec/utf8.hpp"
#include "logging/log.hpp"
#include "records/manifest_store.hpp"
#include "text/utf8.hpp"

namespace app_core::commands::recording {
namespace {

using records::ManifestError;

// Decode and encode errors carry their text in message, file errors in cause, so each case must
// read the matching one.
AppError manifest_error(const ManifestError& e) {
    switch (e.kind) {
        case ManifestError::Kind::decode: return AppError::config("parse manifest: " + e.message);
        case ManifestError::Kind::encode: return AppError::config("encode manifest: " + e.message);
        case ManifestError::Kind::missing:
        case ManifestError::Kind::unreadable: return AppError::config("read manifest: " + e.cause);
        // A lock not taken fails the save it was taken for.
        case ManifestError::Kind::lock:
        case ManifestError::Kind::write: break;
    }
    return AppError::config("write manifest: " + e.cause);
}

std::string lossy(const std::string& bytes) { return jsonrec::lossy_utf8(bytes); }

}  // namespace

// The explicit reset matters: a moved-from optional still counts as holding a value, so holds
// would keep answering true and a new start would be refused.
std::optional<ActiveRecording> ActiveRecordingHandle::take() {
    std::lock_guard lock(mutex_);
    std::optional<ActiveRecording> out = std::move(active_);
    active_.reset();
    return out;
}

// The answer can be outdated once the lock is released; start_recording pairs it with its
// in-progress flag.
bool ActiveRecordingHandle::holds() {
    std::lock_guard lock(mutex_);
    return active_.has_value();
}

std::string_view state_label(::recording::RecorderState state) {
    switch (state) {
        case ::recording::RecorderState::Idle: return "idle";
        case ::recording::RecorderState::Recording: return "recording";
        case ::recording::RecorderState::Paused: return "paused";
        case ::recording::RecorderState::Stopped: return "stopped";
    }
    // Reached only by a value outside the enum.
    return "idle";
}

records::RecordingStatus status_of(const ActiveRecording& active) {
    records::RecordingStatus s;
    // Converted by number, so the two enums must keep the same values in the same order.
    s.state = static_cast<records::RecorderState>(static_cast<int>(active.recorder->state()));
    const fs::path& dir = active.recorder->folder().dir;
    const std::string last = dir.filename().string();
    // The id is left empty when the name is not valid UTF-8, since an altered one would not find
    // the folder again; session_root is written with a lossy conversion instead.
    s.session_id = text::valid_utf8(last) ? last : std::string();
    s.session_root = lossy(dir.string());
    s.started_at_unix_seconds = static_cast<std::int64_t>(active.started_at_unix_seconds);
    s.live_mode_label = active.live_mode_label;
    return s;
}

void emit_recording_state(events::EventBus& bus, std::string_view label) {
    (void)bus.emit(RECORDING_STATE, nlohmann::json(std::string(label)).dump());
}

// No recording is sent as the JSON text null, so the event still goes out.
void emit_recording_snapshot(events::EventBus& bus, const std::optional<records::RecordingStatus>& status) {
    (void)bus.emit(RECORDING_SNAPSHOT, status ? status->serialize() : std::string("null"));
}

Result<> save_manifest(const fs::path& session_dir, const records::SessionManifest& manifest) {
    if (auto saved = records::save_manifest(session_dir, manifest); !saved) return std::unexpected(manifest_error(saved.error()));
    return {};
}

// The callback edits the stored manifest in place; this wrapper only turns the store's errors into
// an AppError.
Result<> update_manifest(const fs::path& session_dir, const std::function<void(records::SessionManifest&)>& change) {
    if (auto updated = records::update_manifest(session_dir, change); !updated)
        return std::unexpected(manifest_error(updated.error()));
    return {};
}

// Searches from the newest segment back and closes the first one without a stop time. When none is
// open the segments stay as they are.
Result<> close_open_segment(const fs::path& session_dir, std::uint64_t unix_time) {
    return update_manifest(session_dir, [&](records::SessionManifest& m) {
        // With no chunk listed yet the segment ends at 0, so the next one starts at 1.
        const std::uint32_t last = m.chunks.empty() ? 0 : m.chunks.back().index;
        for (auto it = m.recording_segments.rbegin(); it != m.recording_segments.rend(); ++it) {
            if (it->stopped_at_unix_seconds) continue;
            it->stopped_at_unix_seconds = static_cast<std::int64_t>(unix_time);
            it->last_chunk_index = last;
            break;
        }
    });
}

// Continues the numbering after the highest closed chunk: segments ending at 3 and 7 give a start
// of 8, and no closed segment gives 1. The new segment has no stop time, which is how
// close_open_segment finds it.
Result<> open_next_segment(const fs::path& session_dir, std::uint64_t unix_time) {
    return update_manifest(session_dir, [&](records::SessionManifest& m) {
        std::optional<std::uint32_t> highest;
        for (const auto& s : m.recording_segments)
            if (s.last_chunk_index && (!highest || *s.last_chunk_index > *highest)) highest = s.last_chunk_index;
        m.recording_segments.push_back({static_cast<std::int64_t>(unix_time), std::nullopt, highest ? *highest + 1 : 1, std::nullopt});
    });
}

MicLevelTargets mic_level_targets(const ::recording::speech_levels::SpeechLevels& levels, const std::string& device,
                                  bool voice_processed) {
    const auto hint = ::recording::speech_levels::live_start_levels(levels, device, voice_processed);
    return {hint.seed, hint.silence_floor};
}

::recording::SpeechLevelLookup speech_level_provider(fs::path profile) {
    return ::recording::speech_levels::speech_level_lookup(std::move(profile));
}

}  // namespace app_core::commands::recording
