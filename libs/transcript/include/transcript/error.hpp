#pragma once
// Errors of the transcript library's file operations and of its WAV reader and writer.
#include <filesystem>
#include <string>

namespace transcript {

// The WAV reader's or writer's own failure, before a path is attached.
struct WavSourceError {
    enum class Kind { Io, Format };
    Kind kind = Kind::Io;
    std::string text;  // the reader's or writer's own message
    // The file ends before its header does: a writer that died before its first frame (or a
    // 0-byte file) leaves this, and callers may take it as a file without samples.
    bool header_cut_short = false;
};

// A failed WAV file operation: "wav <path>: <source message>".
struct WavError {
    WavSourceError source;
    std::filesystem::path path;
    std::string message() const;
};

// The library's file-reading error.
struct TranscriptError {
    enum class Kind { Io, Manifest };
    Kind kind = Kind::Io;
    std::filesystem::path path;  // Io only
    std::string text;            // the system error's or the JSON error's message
    // "io error at <path>: <text>" or "manifest decode/encode error: <text>".
    std::string message() const;
};

}  // namespace transcript
