#pragma once
// The recorder's states and the error of the whole recording module.
#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "audio_engine/engine_error.hpp"
#include "syncsafe/error.hpp"
#include "transcript/error.hpp"

namespace recording {

enum class RecorderState : std::uint8_t { Idle = 0, Recording = 1, Paused = 2, Stopped = 3 };

// "Idle", "Recording", "Paused", "Stopped".
std::string_view state_name(RecorderState state);

// The name of the WAV reader and writer, as the Wav variant shows it.
inline constexpr std::string_view kWavReaderName = "wav_io";

struct RecordingError {
    enum class Kind {
        InvalidTransition,
        SessionDirExists,
        SessionDirNotFound,
        WorkerDied,
        AudioEngine,
        Aec,
        Io,
        Manifest,
        Wav,
        WavFile,
    };
    Kind kind = Kind::Io;
    RecorderState from = RecorderState::Idle;  // InvalidTransition
    RecorderState to = RecorderState::Idle;    // InvalidTransition
    std::filesystem::path path;                // SessionDir*, Io, WavFile
    std::string text;  // the engine's, echo canceller's, system's, JSON's or WAV reader's message
    std::error_code code{};  // the system's, when the error came from it (a WAV file's too)

    static RecordingError invalid_transition(RecorderState from, RecorderState to);
    static RecordingError session_dir_exists(std::filesystem::path path);
    static RecordingError session_dir_not_found(std::filesystem::path path);
    static RecordingError worker_died();
    static RecordingError audio_engine(std::string message);
    static RecordingError audio_engine(const ::audio_engine::AudioEngineError& error);
    static RecordingError aec(std::string text);
    static RecordingError io(std::filesystem::path path, std::string cause, std::error_code code = {});
    static RecordingError io(std::filesystem::path path, const syncsafe::Error& cause);
    static RecordingError manifest(std::string json_message);
    static RecordingError wav(std::string message);
    static RecordingError wav_file(std::filesystem::path path, std::string message);
    static RecordingError wav_file(const wav::WavError& error);

    // The variant's message, without any prefix or code of its own.
    std::string message() const;
    // A write refused for want of space (or of quota), by its code: the recording ends as a stop does.
    bool disk_full() const;
};

}  // namespace recording

template <>
struct fmt::formatter<recording::RecordingError> : fmt::formatter<std::string_view> {
    auto format(const recording::RecordingError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};

template <>
struct fmt::formatter<recording::RecorderState> : fmt::formatter<std::string_view> {
    auto format(recording::RecorderState s, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(recording::state_name(s), ctx);
    }
};
