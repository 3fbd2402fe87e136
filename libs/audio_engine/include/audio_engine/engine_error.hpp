#pragma once
// The capture engine's error: every fallible engine operation answers one of these kinds with a text.
#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace audio_engine {

class AudioEngineError {
public:
    // Kinds in their fixed order. PipeWire, Wasapi and MacOs are the platform back ends' kinds; the Linux
    // sound-server back end reports through PipeWire.
    enum class Kind { Io, Wav, InvalidFrame, PipeWire, Wasapi, MacOs, Subprocess, SourceNotFound, NotImplemented };

    AudioEngineError(Kind kind, std::string detail, std::error_code code = {});

    static AudioEngineError io(std::error_code code);
    static AudioEngineError io(std::string detail, std::error_code code = {});
    static AudioEngineError wav(std::error_code code);
    static AudioEngineError wav(std::string detail, std::error_code code = {});
    static AudioEngineError invalid_frame(std::string detail);
    static AudioEngineError pipewire(std::string detail);
    static AudioEngineError wasapi(std::string detail);
    static AudioEngineError macos(std::string detail);
    static AudioEngineError subprocess(std::string detail);
    static AudioEngineError source_not_found(std::string detail);
    static AudioEngineError not_implemented(std::string detail);

    Kind kind() const { return kind_; }
    // The payload's own text, without the kind's prefix.
    const std::string& detail() const { return detail_; }
    // The underlying system error of Io and Wav, when there was one.
    std::error_code code() const { return code_; }
    // The display text: the kind's prefix followed by the payload's text.
    std::string display() const;

    friend bool operator==(const AudioEngineError&, const AudioEngineError&) = default;

private:
    Kind kind_;
    std::string detail_;
    std::error_code code_;
};

// The prefix a kind displays before its payload ("audio I/O: ", "source not found: ", ...).
std::string_view display_prefix(AudioEngineError::Kind kind);
// The kind's name as written in code ("Io", "SourceNotFound", ...).
std::string_view kind_name(AudioEngineError::Kind kind);

template <typename T>
using EngineResult = std::expected<T, AudioEngineError>;

}  // namespace audio_engine

template <>
struct fmt::formatter<audio_engine::AudioEngineError> : fmt::formatter<std::string_view> {
    auto format(const audio_engine::AudioEngineError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.display(), ctx);
    }
};
