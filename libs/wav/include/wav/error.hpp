#pragma once
// Failures of the WAV reader and writers.
#include <filesystem>
#include <string>

namespace wav {

// The WAV reader's or writer's own failure, before a path is attached.
struct WavSourceError {
    enum class Kind { Io, Format };
    Kind kind = Kind::Io;
    std::string text;  // the reader's or writer's own message
    // The file ends before its header does: a writer that died before its first frame (or a
    // 0-byte file) leaves this, and callers may take it as a file without samples.
    bool header_cut_short = false;
    int os_code = 0;  // Io: the system's error number, when the system refused (no space, say)
};

// A failed WAV file operation: "wav <path>: <source message>".
struct WavError {
    WavSourceError source;
    std::filesystem::path path;
    std::string message() const;
};

}  // namespace wav
