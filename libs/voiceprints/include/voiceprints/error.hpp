#pragma once
// The voiceprint library's error: a kind and its message; message() is the display text.
#include <string>

namespace voiceprints {

struct VoiceprintError {
    enum class Kind { ModelMissing, Ort, Io, Wav, Decode };
    Kind kind = Kind::Decode;
    std::string text;  // the payload's own message

    // "voiceprint model missing: …", "ort: …", "io: …", "wav: …" or "decode: …".
    std::string message() const;
};

}  // namespace voiceprints
