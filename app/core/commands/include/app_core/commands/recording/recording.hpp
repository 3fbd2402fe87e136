#pragma once
// The active recording and the operations on it: start, stop, pause, resume, mute, mic switch, the
// status the pages see, the two recording events, the manifest helpers of the recording commands, the
// speech-level rule for a microphone, and the payload of "transcript:segment".
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/events.hpp"
#include "app_core/state.hpp"
#include "audio_engine/capture_backend.hpp"
#include "audio_engine/topology.hpp"
#include "recording/live/live_update.hpp"
#include "recording/recorder/recorder.hpp"
#include "recording/mic/speech_levels.hpp"
#include "records/answers.hpp"
#include "records/manifest.hpp"
#include "records/manifest_parts.hpp"

namespace app_core::commands::recording {

namespace fs = std::filesystem;
using error::AppError;
template <class T = void>
using Result = std::expected<T, AppError>;
using ::recording::live_pipeline::LiveUpdate;
using ::recording::live_pipeline::LiveUpdateReceiver;
using ::recording::recorder::Recorder;

inline constexpr std::string_view LOG_TARGET = "app_core::commands::recording";
inline constexpr std::string_view RECORDING_STATE = "recording:state";
inline constexpr std::string_view RECORDING_SNAPSHOT = "recording:snapshot";
inline constexpr std::string_view TRANSCRIPT_SEGMENT = "transcript:segment";

// ---- the active recording ---------------------------------------------------------------------------

struct ActiveRecording {
    std::unique_ptr<Recorder> recorder;
    std::string live_mode_label;
    std::uint64_t started_at_unix_seconds = 0;
};

// One lock around the optional active recording. Users hold it for one short step only; nobody holds it
// across a recorder stop: the record is taken out first.
class ActiveRecordingHandle {
public:
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
    // Under lock(): the slot itself.
    std::optional<ActiveRecording>& slot(const std::unique_lock<std::mutex>&) { return active_; }
    // Takes the record out, leaving the handle empty.
    std::optional<ActiveRecording> take();
    bool holds();
    // Held while a snapshot is read and sent, so that senders on different threads send in the order
    // they read: the last snapshot out is never older than the last state change.
    std::unique_lock<std::mutex> snapshot_lock() { return std::unique_lock(snapshot_mutex_); }

private:
    std::mutex mutex_;
    std::mutex snapshot_mutex_;
    std::optional<ActiveRecording> active_;
};

// "idle", "recording", "paused", "stopped".
std::string_view state_label(::recording::RecorderState state);
// The status of a record: session id from the folder's last component ("" when not UTF-8).
records::RecordingStatus status_of(const ActiveRecording& active);

// ---- events -----------------------------------------------------------------------------------------

// "recording:state" with the label as a JSON string; a failed delivery is dropped.
void emit_recording_state(events::EventBus& bus, std::string_view label);
// "recording:snapshot" with the status, or null.
void emit_recording_snapshot(events::EventBus& bus, const std::optional<records::RecordingStatus>& status);
// Reads the handle's snapshot and sends it as one step; nothing is sent when no recording is held.
void publish_recording_snapshot(ActiveRecordingHandle& handle, events::EventBus& bus);

// ---- manifest helpers -------------------------------------------------------------------------------

// Config "encode manifest: {}" or "write manifest: {}".
Result<> save_manifest(const fs::path& session_dir, const records::SessionManifest& manifest);
// Read-modify-write under the session's manifest lock: Config "read manifest: {}" or "parse
// manifest: {}" for the read, and the errors of save_manifest. The recorder updates the same file
// while it records; a load and a save would lose its chunk entries.
Result<> update_manifest(const fs::path& session_dir, const std::function<void(records::SessionManifest&)>& change);

// Closes the last open segment at `unix_time` with the last chunk's index (0 without chunks).
Result<> close_open_segment(const fs::path& session_dir, std::uint64_t unix_time);
// Appends the segment {now, null, highest closed last index + 1 (1 for none), null}.
Result<> open_next_segment(const fs::path& session_dir, std::uint64_t unix_time);

// ---- speech levels ----------------------------------------------------------------------------------

struct MicLevelTargets {
    std::optional<float> speech_env_min_seed;
    std::optional<std::int16_t> silence_threshold;
    bool operator==(const MicLevelTargets&) const = default;
};
MicLevelTargets mic_level_targets(const ::recording::speech_levels::SpeechLevels& levels, const std::string& device,
                                  bool voice_processed);
// The recorder's lookup over the profile's speech_levels.json as it stands at each call.
::recording::SpeechLevelLookup speech_level_provider(fs::path profile);

// ---- the transcript segment payload -----------------------------------------------------------------

struct SegmentPayload {
    std::string track;    // "mic" or "system"
    nlohmann::json kind;  // keys in byte order
};
// None for MicSilent and MicLevel, which the forwarder turns into events of their own.
std::optional<SegmentPayload> live_segment_payload(const LiveUpdate& event);
// {"track":...,"kind":{...}} compact.
std::string segment_payload_json(const SegmentPayload& payload);
// A live event in its JSON form ({"track","kind":{"type",...}}), as tools feed it.
std::expected<LiveUpdate, std::string> parse_live_event(const nlohmann::json& value);

// ---- start ------------------------------------------------------------------------------------------

struct StartRequest {
    std::uint32_t mic_source_id = 0;
    std::optional<std::uint32_t> system_source_id;
    std::optional<std::string> session_id;
    std::optional<std::string> title;
    std::vector<std::string> tag_ids;
    std::optional<std::string> notes_md;
    std::optional<std::string> meeting_id;
    std::optional<records::CalendarLink> calendar_link;
    std::vector<records::Attendee> attendees;
    std::optional<bool> single_local_speaker;
};

// What a start hands back besides the stored record.
struct Started {
    records::RecordingStatus status;
    LiveUpdateReceiver live;  // empty when the recording runs without live transcription
};

// What the start needs of its surroundings.
struct StartEnv {
    const state::AppState& app;
    ActiveRecordingHandle& handle;
    std::shared_ptr<audio_engine::CaptureBackend> audio;
    audio_engine::topology::TopologyHub* topology_hub = nullptr;
    // The recorder's waits and clocks; tests shorten them.
    std::function<void(::recording::recorder::RecorderConfig&)> tune_recorder;
};

// "tamsu-" and the Unix seconds.
std::string new_session_id();
// Whether a start failure's text means the device handle went stale between listing and opening.
bool is_stale_device_error(std::string_view text);
// Whether a start is under way (set from its first step to its answer).
bool start_in_progress();
// Creates the session through the recorder and stores the active recording.
Result<Started> start_recording(const StartEnv& env, StartRequest request);
// The record form into the session the recorder made (PROFILE's sessions/<id>): notes.md, then the
// manifest's title, tags, meeting, notes, calendar, attendees and speaker setting, the tags counted.
Result<> write_record_form(const fs::path& profile, const fs::path& session_dir, const StartRequest& request);

// ---- control ----------------------------------------------------------------------------------------

// Stops a record already taken out of the handle; answers the session folder.
Result<fs::path> stop_recording(ActiveRecording active);
// Stops a record taken out of the handle (a failure is ignored) and discards its folder as
// discard_recorded_folder does.
void cancel_recording(ActiveRecording active);
// Takes the folder of a cancelled recording (a real directory, never a link) out of the library by
// one rename into the trash, counts the tags again without it, then removes it: a crash leaves the
// meeting listed whole or in the trash, which the start-up sweep empties. Failures are logged.
void discard_recorded_folder(const fs::path& session_dir);
Result<std::string> pause_recording(const state::AppState& app, ActiveRecordingHandle& handle);
Result<std::string> resume_recording(const state::AppState& app, ActiveRecordingHandle& handle);
std::optional<std::string> current_recording(ActiveRecordingHandle& handle);
std::optional<records::RecordingStatus> recording_snapshot(ActiveRecordingHandle& handle);
Result<> set_mic_muted(ActiveRecordingHandle& handle, bool muted);
Result<> switch_recording_mic(const state::AppState& app, ActiveRecordingHandle& handle,
                              const std::shared_ptr<audio_engine::CaptureBackend>& audio, std::uint32_t source_id);
// The recorder's rotation check; false when nothing records.
Result<bool> maybe_rotate_chunk(ActiveRecordingHandle& handle, std::uint64_t interval_secs);

// What a rotation check came to: whether the chunk turned over, or, when the disk was full, the session
// folder of the recording it then ended as a stop does (the chunks written kept and listed).
struct RotationCheck {
    bool rotated = false;
    std::optional<fs::path> stopped_disk_full;
};
// The rotation check that ends the recording on a full disk instead of failing at every tick: one the
// rotation meets, or one the capture's writes met since the last check.
Result<RotationCheck> check_rotation(ActiveRecordingHandle& handle, std::uint64_t interval_secs);

}  // namespace app_core::commands::recording

template <>
struct jsonrec::Record<app_core::commands::recording::StartRequest> {
    using T = app_core::commands::recording::StartRequest;
    static constexpr std::string_view name = "struct StartRequest";
    static constexpr auto fields = std::make_tuple(
        field("mic_source_id", &T::mic_source_id), field("system_source_id", &T::system_source_id),
        field("session_id", &T::session_id), field("title", &T::title).with_default(),
        field("tag_ids", &T::tag_ids).with_default(), field("notes_md", &T::notes_md).with_default(),
        field("meeting_id", &T::meeting_id).with_default(), field("calendar_link", &T::calendar_link).with_default(),
        field("attendees", &T::attendees).with_default(),
        field("single_local_speaker", &T::single_local_speaker).with_default());
};
