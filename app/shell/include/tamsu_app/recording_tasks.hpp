#pragma once
// The tasks a recording start leaves running on the shared runtime: the live event forwarder (live
// transcript lines, levels, silence and engine switches to the pages), the device-notice drain
// ("audio-warning" events and the Bluetooth codec preference) and the chunk rotation that keeps chunks
// turning over while no page asks for it.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_core/commands/recording/recording.hpp"
#include "recording/supervision/notices.hpp"
#include "tamsu_app/app_handle.hpp"

namespace tamsu_app {

inline constexpr std::string_view AUDIO_WARNING = "audio-warning";
inline constexpr std::string_view MIC_LEVEL_EVENT = "recording:mic-level";
inline constexpr std::string_view MIC_SILENT_EVENT = "recording:mic-silent";

// Managed state that replaces the tasks' periods (tests and the developer tool); absent: the defaults.
struct RecordingTaskTiming {
    std::chrono::milliseconds drain_period{1000};
    std::chrono::milliseconds rotation_period{60000};
    std::uint64_t rotation_interval_secs = 300;
};

// Managed state that adjusts the recorder's configuration before it starts (tests: shorter waits).
struct RecorderTuning {
    std::function<void(recording::recorder::RecorderConfig&)> tune;
};

// Called once when a task has ended.
using TaskDone = std::function<void()>;

// Reads the live events until their channel is closed and empty.
void spawn_live_event_forwarder(AppHandle& app, app_core::commands::recording::LiveUpdateReceiver events, TaskDone done = {});
// Collects the active recording's notices every drain period until the handle no longer holds the
// recording of `session_root`.
void spawn_notice_drain(AppHandle& app, std::filesystem::path session_root, TaskDone done = {});
// Runs the recorder's rotation check every rotation period, ending like the drain.
void spawn_chunk_rotation(AppHandle& app, std::filesystem::path session_root, TaskDone done = {});

// What the pages learn of a rotation check: a recording it ended on a full disk is announced as stopped,
// with the "disk-full" audio warning. Answers whether the chunk turned over.
bool announce_rotation(AppHandle& app, const app_core::commands::recording::RotationCheck& check);

// Waits, at most `bound`, until every recording task has ended; false when some still run.
bool wait_recording_tasks(std::chrono::milliseconds bound);

// What the drain does with collected notices: the codec preference, or one "audio-warning" each.
void forward_notices(AppHandle& app, const std::vector<recording::RecorderNotice>& notices);
// The "audio-warning" payload; none for CodecDownshifted.
std::optional<nlohmann::ordered_json> audio_warning_payload(const recording::RecorderNotice& notice);
// A notice in its payload form ({"kind", fields...}, CodecDownshifted with "mac_stem"), as tools feed it.
std::expected<recording::RecorderNotice, std::string> parse_notice(const nlohmann::json& value);

}  // namespace tamsu_app
