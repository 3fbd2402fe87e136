#pragma once
// The chunk folders of a recorded meeting: COUNT chunks of 5 minutes, mic.wav and system.wav each,
// speech-like audio at 16 kHz (about 19 MB per chunk).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "speechlike.hpp"
#include "wav/wav_io.hpp"

namespace bench_support {

// "chunks/0001" ... in order, relative to DIR.
inline std::vector<std::string> write_meeting_chunks(const std::filesystem::path& dir, int count) {
    const auto mic = speechlike(300);
    auto system = speechlike(300.3);
    system.resize(mic.size());
    std::vector<std::string> folders;
    for (int c = 1; c <= count; ++c) {
        char name[32];
        std::snprintf(name, sizeof name, "chunks/%04d", c);
        std::filesystem::create_directories(dir / name);
        (void)wav::write_wav_i16(dir / name / "mic.wav", mic, 16000);
        (void)wav::write_wav_i16(dir / name / "system.wav", system, 16000);
        folders.emplace_back(name);
    }
    return folders;
}

}  // namespace bench_support
