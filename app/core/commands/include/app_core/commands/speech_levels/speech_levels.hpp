#pragma once
// The speech-level commands: calibrate a microphone by recording the user for a few seconds, set or
// clear a device's manual level, and list every known device with the level the recording side uses.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "audio_engine/capture_backend.hpp"
#include "recording/mic/speech_levels.hpp"

namespace app_core::commands::speech_levels {

namespace fs = std::filesystem;
using error::AppError;
using state::AppState;

// The calibration clip, directly in the profile folder; it exists only while a calibration runs.
inline constexpr std::string_view CALIBRATION_CLIP = ".calibrate.tmp.wav";
inline constexpr std::string_view NOT_ENOUGH_SPEECH =
    "Calibration didn't hear enough speech — keep talking while it listens.";
inline constexpr std::string_view CALIBRATION_BUSY = "another speech-level calibration is still running";

// Records `length` of the source with this numeric id into a 16 kHz mono 16-bit WAV file at `path` and
// answers the voice-processing flag of the recorded audio. Its failures are the command's (`Recording`).
using ClipCapture =
    std::function<std::expected<bool, AppError>(std::uint32_t source_id, std::chrono::seconds length, const fs::path& path)>;

// Records one listed source into a WAV file for a while; answers the voice-processing flag.
using SourceRecorder = std::function<audio_engine::EngineResult<bool>(
    const audio_engine::SourceInfo& source, std::chrono::milliseconds length, const fs::path& path)>;

// The clip capture through the sound server: lists the sources, takes the first with the id and records it
// with `record`. Errors: "list sources: {}", "mic source {} not found", "calibration capture: {}".
ClipCapture sound_server_clip_capture(std::shared_ptr<audio_engine::CaptureBackend> backend, SourceRecorder record);
// The same, recording with the engine's clip capture on the calling thread.
ClipCapture sound_server_clip_capture(std::shared_ptr<audio_engine::CaptureBackend> backend);

struct CalibrationOptions {
    std::chrono::seconds length{8};
    // Calibrations share one clip file, so they run one at a time; a second waits this long at most.
    std::chrono::milliseconds wait_for_running{std::chrono::seconds(60)};
};

// Records the source, measures the speech level of the clip and stores it under `device` as a calibration
// sample; the clip is removed afterwards whatever happened.
std::expected<void, AppError> calibrate_speech_level(const AppState& app, std::uint32_t source_id,
                                                     const std::string& device, const ClipCapture& capture,
                                                     const CalibrationOptions& options = {});

// Sets the device's manual level, clamped to [-60, 0] dBFS, or clears it (none).
std::expected<void, AppError> speech_level_set_override(const AppState& app, const std::string& device,
                                                        std::optional<double> dbfs);

struct SpeechLevelEntry {
    std::string device;
    std::optional<float> effective_dbfs;
    std::optional<::recording::speech_levels::EffectiveSource> source;
    std::uint64_t samples = 0;  // the whole history, both voice-processing flags
    std::optional<float> override_dbfs;

    bool operator==(const SpeechLevelEntry&) const = default;
};

// Every device in ascending byte order of its key, its level asked for voice-processed audio first.
std::vector<SpeechLevelEntry> speech_levels_list(const AppState& app);
// The answer: a compact JSON array.
std::string to_json(const std::vector<SpeechLevelEntry>& entries);

}  // namespace app_core::commands::speech_levels

template <>
struct jsonrec::Record<app_core::commands::speech_levels::SpeechLevelEntry> {
    using T = app_core::commands::speech_levels::SpeechLevelEntry;
    static constexpr std::string_view name = "struct SpeechLevelEntry";
    static constexpr auto fields = std::make_tuple(field("device", &T::device), field("effective_dbfs", &T::effective_dbfs),
                                                   field("source", &T::source), field("samples", &T::samples),
                                                   field("override_dbfs", &T::override_dbfs));
};
