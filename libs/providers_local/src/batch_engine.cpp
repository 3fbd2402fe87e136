/*
 * Holds small pieces that the batch engines lean on: a WAV reader that insists on 16 kHz, the
 * SpeechAnalyzer engine that answers with an error, and the text form of the local engines'
 * errors.
 */
#include "providers_local/batch_engine.hpp"

#include <fmt/format.h>

#include "providers_local/local_asr_error.hpp"
#include "wav/wav_io.hpp"

namespace providers_local {

std::expected<std::vector<float>, std::string> read_wav_16k(const std::filesystem::path& path) {
    // The header first, so that a file of another rate is refused before its samples are read.
    auto info = wav::open_wav(path);
    // Both steps reduce the WAV library's error to its message, so callers see plain text.
    if (!info) return std::unexpected(info.error().message());
    // There is no resampling: a 44100 Hz file ends here with its rate and path in the message.
    if (info->sample_rate != 16000)
        return std::unexpected(
            fmt::format("whisper_local expects 16 kHz audio; got {} Hz ({})", info->sample_rate, path.string()));
    auto audio = wav::read_wav_f32(path);
    if (!audio) return std::unexpected(audio.error().message());
    return std::move(audio->samples);
}

// Neither argument is looked at, so the answer is the same for a missing file.
std::expected<std::vector<records::Segment>, ProviderError> SpeechAnalyzerLocal::transcribe(
    const std::filesystem::path&, const std::optional<std::string>&) const {
    return std::unexpected(ProviderError::message("SpeechAnalyzer is macOS-only"));
}

std::string LocalAsrError::message() const {
    switch (kind) {
        case Kind::Io: return "IO error: " + text;
        // Built from the shape kind alone, without text: IncompatibleShape reads
        // "ShapeError/IncompatibleShape: incompatible shapes".
        case Kind::Shape: {
            const char* what = shape == ShapeErrorKind::IncompatibleShape    ? "incompatible shapes"
                               : shape == ShapeErrorKind::IncompatibleLayout ? "incompatible memory layout"
                                                                             : "index out of bounds";
            return std::string("ShapeError/") +
                   (shape == ShapeErrorKind::IncompatibleShape    ? "IncompatibleShape"
                    : shape == ShapeErrorKind::IncompatibleLayout ? "IncompatibleLayout"
                                                                  : "OutOfBounds") +
                   ": " + what;
        }
        case Kind::ModelFilesMismatch: return "Model files mismatch: " + text;
        case Kind::Ort: return "Ort error: " + text;
    }
    // Reached when kind holds a value that has no case above.
    return text;
}

}  // namespace providers_local
