/*
 * Renders an error as its text behind a prefix that tells its kind.
 */
#include "voiceprints/error.hpp"

namespace voiceprints {

std::string VoiceprintError::message() const {
    switch (kind) {
    case Kind::ModelMissing: return "voiceprint model missing: " + text;
    case Kind::Ort: return "ort: " + text;
    case Kind::Io: return "io: " + text;
    case Kind::Wav: return "wav: " + text;
    // Leaves the switch for the final return, which also covers any value outside the listed
    // kinds.
    case Kind::Decode: break;
    }
    return "decode: " + text;
}

}  // namespace voiceprints
