#pragma once
// Recorded sessions built on disk for the transcription pass: a manifest.json and chunk WAVs (a tone,
// silence, a file that is no WAV, or none), with sox making the audio once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"

namespace orchestrator_test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

enum class Audio { Tone, Silence, Junk, Missing };

// The two sox-made sources, written once into a folder that lives as long as the process and goes
// with its exit (one left behind per test process otherwise).
inline const fs::path& audio_source(Audio kind) {
    static const testing_support::TempDir dir;
    static const bool made = [] {
        const std::string tone = (dir / "tone.wav").string(), silence = (dir / "silence.wav").string();
        const std::string cmd = "sox -q -n -r 16000 -c 1 -b 16 '" + tone + "' synth 1 sine 440 vol 0.3 && sox -q -n -r 16000 -c 1 -b 16 '" +
                                silence + "' trim 0 1";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "sox failed: " << cmd;
        return true;
    }();
    (void)made;
    static const fs::path tone = dir / "tone.wav", silence = dir / "silence.wav";
    return kind == Audio::Tone ? tone : silence;
}

inline void place_audio(const fs::path& path, Audio kind) {
    if (kind == Audio::Missing) return;
    fs::create_directories(path.parent_path());
    if (kind == Audio::Junk) {
        write_file(path, "not a wav file at all, just text");
        return;
    }
    fs::copy_file(audio_source(kind), path, fs::copy_options::overwrite_existing);
}

struct ChunkSpec {
    std::uint32_t index = 1;
    Audio mic = Audio::Tone;
    Audio system = Audio::Tone;
    std::optional<Audio> aec{};  // none: the manifest names no echo-cancelled file
    std::optional<std::string> system_relative{};  // replaces chunks/NNNN/system.wav in the manifest
    std::optional<std::string> aec_relative{};     // replaces chunks/NNNN/mic_aec.wav in the manifest
};

inline std::string chunk_dir(std::uint32_t index) { return fmt::format("chunks/{:04}", index); }

// Writes the chunk files and manifest.json under `session`; answers the manifest text.
inline std::string write_session(const fs::path& session, const std::vector<ChunkSpec>& chunks,
                                 const std::string& session_id = "2026-03-01_10-00-00") {
    nlohmann::ordered_json m = {{"schema_version", 3},       {"session_id", session_id},
                                {"created_at_unix_seconds", 1772359200}, {"sample_rate", 16000},
                                {"aec_mode", "always"},      {"chunks", nlohmann::ordered_json::array()}};
    for (const auto& c : chunks) {
        const std::string dir = chunk_dir(c.index);
        const std::string mic = dir + "/mic.wav";
        const std::string system = c.system_relative.value_or(dir + "/system.wav");
        place_audio(session / mic, c.mic);
        if (!system.empty() && !c.system_relative) place_audio(session / system, c.system);
        nlohmann::ordered_json entry = {{"index", c.index},
                                        {"started_at_unix_seconds", 1772359200},
                                        {"duration_seconds", 1},
                                        {"mic_wav_relative", mic},
                                        {"system_wav_relative", system}};
        if (c.aec) {
            const std::string aec = c.aec_relative.value_or(dir + "/mic_aec.wav");
            if (!c.aec_relative) place_audio(session / aec, *c.aec);
            entry["mic_aec_wav_relative"] = aec;
        } else {
            entry["mic_aec_wav_relative"] = nullptr;
        }
        entry["mic_samples"] = 16000;
        m["chunks"].push_back(entry);
    }
    const std::string text = m.dump(2);
    write_file(session / "manifest.json", text);
    return text;
}

}  // namespace orchestrator_test
