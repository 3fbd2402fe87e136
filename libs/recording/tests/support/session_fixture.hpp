#pragma once
// A stopped session on disk for the post-recording tests: manifest.json plus the chunk WAV files.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/manifest.hpp"
#include "testing/temp_dir.hpp"

namespace recording_test {

struct TrackFile {
    std::vector<std::int16_t> samples;
    std::uint32_t rate = 16000;
};

class SessionFixture {
public:
    explicit SessionFixture(records::AecMode mode = records::AecMode::always);

    const std::filesystem::path& dir() const { return dir_; }
    records::SessionManifest& manifest() { return manifest_; }

    // A closed chunk with chunks/NNNN/mic.wav and system.wav (a track left out has no file).
    records::ChunkManifest& add_chunk(std::uint32_t index, const std::optional<TrackFile>& mic,
                                      const std::optional<TrackFile>& system);
    void write_track(std::string_view relative, const TrackFile& track) const;
    void save() const;

    std::string manifest_text() const;
    records::SessionManifest reload() const;
    // The file's inode: an atomic rewrite replaces it, so an unchanged inode means "not written".
    ino_t inode(std::string_view relative) const;
    std::vector<std::int16_t> read_track(std::string_view relative) const;

private:
    testing_support::TempDir tmp_;
    std::filesystem::path dir_;
    records::SessionManifest manifest_;
};

// Deterministic white noise of the given peak amplitude.
std::vector<std::int16_t> noise(std::size_t n, double amplitude, unsigned seed);

}  // namespace recording_test
