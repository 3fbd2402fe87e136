/*
 * Turns transcript errors into readable messages and carries a WAV error's path and text over as
 * an Io error.
 */
#include "transcript/error.hpp"

namespace transcript {

std::string TranscriptError::message() const {
    if (kind == Kind::Manifest) return "manifest decode/encode error: " + text;
    return "io error at " + path.string() + ": " + text;
}

TranscriptError wav_error_at(const wav::WavError& error) { return {TranscriptError::Kind::Io, error.path, error.source.text}; }

}  // namespace transcript
