/*
 * Builds the recording library's errors and turns them into text. Each factory sets the kind and
 * the fields that kind uses and leaves the rest empty; message() then picks its wording and fields
 * by kind. An error code travels beside the text, so a full disk can be recognised without parsing
 * a message.
 */
#include "recording/recorder/errors.hpp"


namespace recording {

std::string_view state_name(RecorderState state) {
    switch (state) {
        case RecorderState::Idle: return "Idle";
        case RecorderState::Recording: return "Recording";
        case RecorderState::Paused: return "Paused";
        case RecorderState::Stopped: return "Stopped";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn about a state added later.
    return "Idle";
}

RecordingError RecordingError::invalid_transition(RecorderState from, RecorderState to) {
    // The braces fill the fields by position: kind, from, to, path, text, code. A field added in
    // the middle of the struct would shift the values in all the factories here.
    RecordingError e{Kind::InvalidTransition, {}, {}, {}, {}, {}};
    e.from = from;
    e.to = to;
    return e;
}
RecordingError RecordingError::session_dir_exists(std::filesystem::path path) {
    return {Kind::SessionDirExists, {}, {}, std::move(path), {}, {}};
}
RecordingError RecordingError::session_dir_not_found(std::filesystem::path path) {
    return {Kind::SessionDirNotFound, {}, {}, std::move(path), {}, {}};
}
RecordingError RecordingError::worker_died() { return {Kind::WorkerDied, {}, {}, {}, {}, {}}; }
RecordingError RecordingError::audio_engine(std::string message) { return {Kind::AudioEngine, {}, {}, {}, std::move(message), {}}; }
// Keeps the engine's code as well as its text, unlike the overload that takes a plain string.
RecordingError RecordingError::audio_engine(const ::audio_engine::AudioEngineError& error) {
    return {Kind::AudioEngine, {}, {}, {}, error.display(), error.code()};
}
RecordingError RecordingError::aec(std::string text) { return {Kind::Aec, {}, {}, {}, std::move(text), {}}; }
RecordingError RecordingError::io(std::filesystem::path path, std::string cause, std::error_code code) {
    return {Kind::Io, {}, {}, std::move(path), std::move(cause), code};
}
// Passes the code on, which disk_full() needs; an error built from text alone can't be recognised
// as a full disk.
RecordingError RecordingError::io(std::filesystem::path path, const syncsafe::Error& cause) {
    return io(std::move(path), cause.message(), cause.code());
}
RecordingError RecordingError::manifest(std::string json_message) { return {Kind::Manifest, {}, {}, {}, std::move(json_message), {}}; }
RecordingError RecordingError::wav(std::string message) { return {Kind::Wav, {}, {}, {}, std::move(message), {}}; }
RecordingError RecordingError::wav_file(std::filesystem::path path, std::string message) {
    return {Kind::WavFile, {}, {}, std::move(path), std::move(message), {}};
}

RecordingError RecordingError::wav_file(const wav::WavError& error) {
    RecordingError e = wav_file(error.path, error.source.text);
    // The number is an errno value, hence the generic category. Zero means the system reported
    // nothing, and the code stays empty.
    if (error.source.os_code != 0) e.code = std::error_code(error.source.os_code, std::generic_category());
    return e;
}

std::string RecordingError::message() const {
    switch (kind) {
        case Kind::InvalidTransition:
            return "invalid state transition: " + std::string(state_name(from)) + " -> " + std::string(state_name(to));
        case Kind::SessionDirExists: return "session directory already exists: " + path.string();
        case Kind::SessionDirNotFound: return "session directory not found: " + path.string();
        case Kind::WorkerDied: return "worker thread panicked or exited unexpectedly";
        case Kind::AudioEngine: return "audio-engine error: " + text;
        case Kind::Aec: return "aec error: " + text;
        case Kind::Io: return "io error at " + path.string() + ": " + text;
        case Kind::Manifest: return "manifest decode/encode error: " + text;
        case Kind::Wav: return std::string(kWavReaderName) + " (wav) error: " + text;
        case Kind::WavFile: return "wav " + path.string() + ": " + text;
    }
    return text;
}

// Looks at the code only for the two kinds that concern a file; other kinds answer false whatever
// code they hold.
bool RecordingError::disk_full() const { return (kind == Kind::Io || kind == Kind::WavFile) && syncsafe::is_disk_full(code); }

}  // namespace recording
