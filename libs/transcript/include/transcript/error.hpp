#pragma once
// Errors of the transcript library's file operations, and its form of a WAV failure.
#include <filesystem>
#include <string>

#include "wav/error.hpp"

namespace transcript {

// The library's file-reading error.
struct TranscriptError {
    enum class Kind { Io, Manifest };
    Kind kind = Kind::Io;
    std::filesystem::path path;  // Io only
    std::string text;            // the system error's or the JSON error's message
    // "io error at <path>: <text>" or "manifest decode/encode error: <text>".
    std::string message() const;
};

// The transcript library's form of a WAV failure: Io at the file, with the reader's message.
TranscriptError wav_error_at(const wav::WavError& error);

}  // namespace transcript
