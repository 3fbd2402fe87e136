/*
 * Builds a recorded session in a temporary folder and reads it back. The constructor makes the
 * folder and fills in the manifest's header; add_chunk writes the WAV files at once but adds the
 * chunk only to the manifest in memory. manifest.json changes only through save, so reload and
 * manifest_text see nothing added since the last one.
 */
#include "support/session_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "records/manifest_store.hpp"
#include "wav/wav_io.hpp"

namespace recording_test {

namespace fs = std::filesystem;

SessionFixture::SessionFixture(records::AecMode mode) : dir_(tmp_.path() / "session") {
    fs::create_directories(dir_);
    manifest_.session_id = "2026-03-01_10-00-00";
    manifest_.meeting_id = "7d3c1c52-4a49-4f5e-9d7a-2f1f0b1e9a11";
    manifest_.created_at_unix_seconds = 1772359200;
    manifest_.aec_mode = mode;
}

records::ChunkManifest& SessionFixture::add_chunk(std::uint32_t index, const std::optional<TrackFile>& mic,
                                                  const std::optional<TrackFile>& system) {
    records::ChunkManifest c;
    c.index = index;
    // Chunks count from 1: index 1 starts at the session's creation time, index 3 starts 600
    // seconds later. The subtraction is unsigned, so index 0 would wrap.
    c.started_at_unix_seconds = manifest_.created_at_unix_seconds + 300 * (index - 1);
    c.ended_at_unix_seconds = c.started_at_unix_seconds + 300;
    c.mic_wav_relative = fmt::format("chunks/{:04}/mic.wav", index);
    c.system_wav_relative = fmt::format("chunks/{:04}/system.wav", index);
    // The folder is made even when both tracks are left out.
    fs::create_directories(dir_ / fmt::format("chunks/{:04}", index));
    if (mic) write_track(c.mic_wav_relative, *mic);
    if (system) write_track(c.system_wav_relative, *system);
    manifest_.chunks.push_back(std::move(c));
    // Edits made through this reference reach the disk with the next save.
    return manifest_.chunks.back();
}

void SessionFixture::write_track(std::string_view relative, const TrackFile& track) const {
    fs::create_directories((dir_ / relative).parent_path());
    // A failed ASSERT leaves only this function; the caller carries on.
    ASSERT_TRUE(wav::write_wav_i16(dir_ / relative, track.samples, track.rate));
}

void SessionFixture::save() const { ASSERT_TRUE(records::save_manifest(dir_, manifest_)); }

std::string SessionFixture::manifest_text() const { return testing_support::read_file(dir_ / "manifest.json"); }

records::SessionManifest SessionFixture::reload() const {
    auto m = records::load_manifest(dir_);
    // ASSERT needs a void function, so a failed load is reported here and an empty manifest
    // returned.
    EXPECT_TRUE(m) << m.error().message;
    return m ? *m : records::SessionManifest{};
}

ino_t SessionFixture::inode(std::string_view relative) const {
    struct stat st {};
    // 0 stands for a file that cannot be examined, so two missing files compare equal.
    return ::stat((dir_ / relative).c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::int16_t> SessionFixture::read_track(std::string_view relative) const {
    auto wav = wav::read_wav_i16(dir_ / relative);
    EXPECT_TRUE(wav) << wav.error().message();
    return wav ? wav->samples : std::vector<std::int16_t>{};
}

std::vector<std::int16_t> noise(std::size_t n, double amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-amplitude, amplitude);
    std::vector<std::int16_t> s(n);
    // The cast cuts toward zero, and the amplitude must stay within the 16-bit range.
    for (auto& x : s) x = static_cast<std::int16_t>(u(rng));
    return s;
}

}  // namespace recording_test
