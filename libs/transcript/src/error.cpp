#include "transcript/error.hpp"

namespace transcript {

std::string WavError::message() const { return "wav " + path.string() + ": " + source.text; }

std::string TranscriptError::message() const {
    if (kind == Kind::Manifest) return "manifest decode/encode error: " + text;
    return "io error at " + path.string() + ": " + text;
}

}  // namespace transcript
