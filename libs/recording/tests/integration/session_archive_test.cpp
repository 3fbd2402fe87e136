#include <gtest/gtest.h>

#include "recording/compress.hpp"
#include "support/session_fixture.hpp"
#include "testing/log_lines.hpp"

namespace {

namespace fs = std::filesystem;
using recording::compress::decode_opus;
using recording::compress::encode_session_archive;
using recording_test::noise;
using recording_test::SessionFixture;
using recording_test::TrackFile;

std::size_t archived_samples_per_channel(const fs::path& dir) {
    auto decoded = decode_opus(dir / "meeting.opus");
    EXPECT_TRUE(decoded) << decoded.error().message();
    return decoded ? decoded->samples.size() / decoded->channels : 0;
}

TEST(SessionArchive, TakesTheChunksTheManifestLists) {
    SessionFixture s;
    s.add_chunk(1, TrackFile{noise(6400, 3000, 1)}, TrackFile{noise(6400, 3000, 2)});
    // On disk but not in the manifest: not part of the meeting.
    s.write_track("chunks/0002/mic.wav", TrackFile{noise(64000, 3000, 3)});
    s.save();
    auto bytes = encode_session_archive(s.dir(), 24);
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(*bytes, fs::file_size(s.dir() / "meeting.opus"));
    EXPECT_EQ(archived_samples_per_channel(s.dir()), 6400u);
}

TEST(SessionArchive, PrefersTheRecordedDenoisedTrack) {
    SessionFixture s;
    s.add_chunk(1, TrackFile{noise(3200, 3000, 1)}, TrackFile{noise(3200, 3000, 2)}).mic_dn_wav_relative =
        "chunks/0001/mic_dn.wav";
    // Longer than both tracks, so its use shows in the archive's length.
    s.write_track("chunks/0001/mic_dn.wav", TrackFile{noise(9600, 3000, 3)});
    s.save();
    ASSERT_TRUE(encode_session_archive(s.dir(), 24));
    EXPECT_EQ(archived_samples_per_channel(s.dir()), 9600u);
}

// A path that leads out of the session is never read: a denoised file stored outside is not used
// (longer than the tracks, it would show in the archive's length) and the chunk keeps its mic.wav.
TEST(SessionArchive, NeverReadsOutsideTheSessionAndRefusesMissingSessions) {
    SessionFixture s;
    s.write_track("../elsewhere.wav", TrackFile{noise(9600, 3000, 1)});
    s.add_chunk(1, TrackFile{noise(3200, 3000, 1)}, TrackFile{noise(3200, 3000, 2)}).mic_dn_wav_relative = "../elsewhere.wav";
    s.save();
    testing_support::LogLines log;
    ASSERT_TRUE(encode_session_archive(s.dir(), 24));
    EXPECT_EQ(archived_samples_per_channel(s.dir()), 3200u);
    EXPECT_EQ(log.matching("WARN recording::compress chunk 1: io error at " + s.dir().string() +
                           ": chunk path outside the session folder: ../elsewhere.wav \u2014 not used in meeting.opus")
                  .size(),
              1u);

    auto missing = encode_session_archive(s.dir() / "gone", 24);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "session directory not found: " + (s.dir() / "gone").string());
}

}  // namespace
