/*
 * Turns a sentence into 16-bit samples through two command-line programs and a WAV file, and
 * scales such samples to floats.
 */
#pragma once
// Spoken test audio: espeak-ng speaks a sentence, sox makes it 16 kHz mono 16-bit.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "wav/wav_io.hpp"

namespace live_test {

inline std::optional<std::vector<std::int16_t>> speak(const std::filesystem::path& dir, const std::string& sentence) {
    const auto raw = dir / "raw.wav";
    const auto wav = dir / "speech.wav";
    // With && sox runs only after espeak-ng succeeded, so one exit status covers both programs.
    const std::string cmd = "espeak-ng -v en-us -s 150 -w '" + raw.string() + "' '" + sentence + "' && sox -q '" + raw.string() +
                            "' -r 16000 -c 1 -b 16 '" + wav.string() + "'";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    auto read = wav::read_wav_i16(wav);
    if (!read) return std::nullopt;
    return std::move(read->samples);
}

// Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5; 32767 stays just below 1.0.
inline std::vector<float> to_float(const std::vector<std::int16_t>& s) {
    std::vector<float> out(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<float>(s[i]) / 32768.0f;
    return out;
}

}  // namespace live_test
