/*
 * Builds the engine's error values and turns them into text. The named factories fix the kind and
 * move the detail in; the io and wav ones also keep a std::error_code, which lets callers test for
 * a cause such as a full disk. display joins a prefix chosen by kind with the detail, while
 * kind_name gives the bare enumerator name.
 */
#include "audio_engine/engine_error.hpp"

#include <utility>

namespace audio_engine {

AudioEngineError::AudioEngineError(Kind kind, std::string detail, std::error_code code)
    : kind_(kind), detail_(std::move(detail)), code_(code) {}

// With only a code to go on, its message becomes the detail, so display still has something to say
// after the prefix.
AudioEngineError AudioEngineError::io(std::error_code code) { return {Kind::Io, code.message(), code}; }
AudioEngineError AudioEngineError::io(std::string detail, std::error_code code) {
    return {Kind::Io, std::move(detail), code};
}
AudioEngineError AudioEngineError::wav(std::error_code code) { return {Kind::Wav, code.message(), code}; }
AudioEngineError AudioEngineError::wav(std::string detail, std::error_code code) {
    return {Kind::Wav, std::move(detail), code};
}
AudioEngineError AudioEngineError::invalid_frame(std::string detail) { return {Kind::InvalidFrame, std::move(detail)}; }
AudioEngineError AudioEngineError::pipewire(std::string detail) { return {Kind::PipeWire, std::move(detail)}; }
AudioEngineError AudioEngineError::wasapi(std::string detail) { return {Kind::Wasapi, std::move(detail)}; }
AudioEngineError AudioEngineError::macos(std::string detail) { return {Kind::MacOs, std::move(detail)}; }
AudioEngineError AudioEngineError::subprocess(std::string detail) { return {Kind::Subprocess, std::move(detail)}; }
AudioEngineError AudioEngineError::source_not_found(std::string detail) {
    return {Kind::SourceNotFound, std::move(detail)};
}
AudioEngineError AudioEngineError::not_implemented(std::string detail) {
    return {Kind::NotImplemented, std::move(detail)};
}

// A Subprocess error with detail "exit 1" reads "subprocess: exit 1". The prefixes bring their own
// colon and space, so nothing is inserted between the parts.
std::string AudioEngineError::display() const {
    std::string out(display_prefix(kind_));
    out += detail_;
    return out;
}

std::string_view display_prefix(AudioEngineError::Kind kind) {
    using K = AudioEngineError::Kind;
    // There is no default label, so compilers that check enum switches can point out a kind added
    // without a prefix. The empty string after the switch covers values outside the enumerators.
    switch (kind) {
        case K::Io: return "audio I/O: ";
        case K::Wav: return "WAV: ";
        case K::InvalidFrame: return "invalid frame: ";
        case K::PipeWire: return "PipeWire: ";
        case K::Wasapi: return "WASAPI: ";
        case K::MacOs: return "macOS audio: ";
        case K::Subprocess: return "subprocess: ";
        case K::SourceNotFound: return "source not found: ";
        case K::NotImplemented: return "audio backend not yet implemented on this platform: ";
    }
    return "";
}

std::string_view kind_name(AudioEngineError::Kind kind) {
    using K = AudioEngineError::Kind;
    switch (kind) {
        case K::Io: return "Io";
        case K::Wav: return "Wav";
        case K::InvalidFrame: return "InvalidFrame";
        case K::PipeWire: return "PipeWire";
        case K::Wasapi: return "Wasapi";
        case K::MacOs: return "MacOs";
        case K::Subprocess: return "Subprocess";
        case K::SourceNotFound: return "SourceNotFound";
        case K::NotImplemented: return "NotImplemented";
    }
    return "";
}

}  // namespace audio_engine
