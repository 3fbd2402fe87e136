#pragma once
// The capture engine's error: every fallible engine operation returns it. Its display text is a
// fixed prefix per kind followed by the payload's own text.
#include <string>
#include <system_error>
#include <utility>

namespace audio_engine {

struct AudioEngineError {
    enum class Kind { Io, Wav, InvalidFrame, PipeWire, Wasapi, MacOs, Subprocess, SourceNotFound, NotImplemented };

    Kind kind;
    std::string detail;    // the payload's text
    std::error_code code;  // Io and Wav: the underlying system error, when there is one

    static AudioEngineError io(std::error_code ec) { return {Kind::Io, ec.message(), ec}; }
    static AudioEngineError wav(std::error_code ec) { return {Kind::Wav, ec.message(), ec}; }
    static AudioEngineError wav(std::string text) { return {Kind::Wav, std::move(text), {}}; }
    static AudioEngineError invalid_frame(std::string text) { return {Kind::InvalidFrame, std::move(text), {}}; }
    static AudioEngineError pipewire(std::string text) { return {Kind::PipeWire, std::move(text), {}}; }
    static AudioEngineError wasapi(std::string text) { return {Kind::Wasapi, std::move(text), {}}; }
    static AudioEngineError mac_os(std::string text) { return {Kind::MacOs, std::move(text), {}}; }
    static AudioEngineError subprocess(std::string text) { return {Kind::Subprocess, std::move(text), {}}; }
    static AudioEngineError source_not_found(std::string text) { return {Kind::SourceNotFound, std::move(text), {}}; }
    static AudioEngineError not_implemented(std::string text) { return {Kind::NotImplemented, std::move(text), {}}; }

    std::string message() const { return std::string(prefix(kind)) + detail; }

    static const char* prefix(Kind k) {
        switch (k) {
            case Kind::Io: return "audio I/O: ";
            case Kind::Wav: return "WAV: ";
            case Kind::InvalidFrame: return "invalid frame: ";
            case Kind::PipeWire: return "PipeWire: ";
            case Kind::Wasapi: return "WASAPI: ";
            case Kind::MacOs: return "macOS audio: ";
            case Kind::Subprocess: return "subprocess: ";
            case Kind::SourceNotFound: return "source not found: ";
            case Kind::NotImplemented: return "audio backend not yet implemented on this platform: ";
        }
        return "";
    }
};

}  // namespace audio_engine
