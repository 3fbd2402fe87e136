#pragma once
// Moving a running recording's microphone to another source: the capture command, the announcement on
// which the live auto-gain re-baselines, the speech-envelope seed and silence floor of the new mic, the
// switch time, and the flight recorder's record. Used by the recorder's switch command and by the
// supervisor's fail-over callback.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "audio_engine/engine_error.hpp"
#include "audio_engine/sources.hpp"
#include "recording/recorder/errors.hpp"
#include "recording/supervision/flight_recorder.hpp"
#include "recording/live/live_shared.hpp"
#include "recording/mic/mic_state.hpp"
#include "recording/supervision/capture_health.hpp"

namespace recording {

// Sends the capture engine's SwitchMic command.
using SendSwitchMic = std::function<audio_engine::EngineResult<void>(const audio_engine::SourceInfo&)>;

struct MicSwitchCells {
    std::shared_ptr<SharedActiveMic> active_mic;
    MicAnnouncementSender announcements;
    std::shared_ptr<SpeechSeed> speech_seed;
    std::shared_ptr<live_pipeline::CaptureHealthStamps> mic_stamps;  // loud threshold and last-loud time
    std::shared_ptr<flight_recorder::FlightRecorder> flight_recorder;
    std::chrono::steady_clock::time_point started;
};

// The recorder's switch: nothing when the source is the mic in use (same numeric id). `send` is empty when
// the recorder has no capture control (the records are still updated); its failure is the only error, and
// then nothing has changed.
std::expected<void, RecordingError> switch_recording_mic(MicSwitchCells& cells, const audio_engine::SourceInfo& source,
                                                         std::optional<float> seed,
                                                         std::optional<std::int16_t> silence_floor,
                                                         const SendSwitchMic& send, bool voice_processed);

// The supervisor's switch callback: sends SwitchMic (false when that fails) and brings the live cells up to
// the new mic with the stored speech levels; the supervisor itself updates the active mic.
std::function<bool(const audio_engine::SourceInfo&)> supervisor_switch_mic(
    MicSwitchCells cells, SendSwitchMic send, std::shared_ptr<std::atomic<bool>> voice_processed,
    SpeechLevelLookup speech_levels);

}  // namespace recording
