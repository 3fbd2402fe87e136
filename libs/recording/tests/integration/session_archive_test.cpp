/*
 * Builds small recording sessions on disk, has them encoded into meeting.opus and checks which
 * chunk files went in and how they were joined. The fixture collects chunks in memory and on disk,
 * and save() has to come before the encoder runs, since the encoder works from the saved manifest.
 * The shorter tests give each candidate file its own length, so the decoded sample count tells
 * which one was used. The last test compares the archive sample by sample with tracks that it
 * joins, levels and encodes itself.
 */
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <fstream>

#include "archive/archive_encoder.hpp"
#include "archive/archive_levels.hpp"

#include "recording/archive/compress.hpp"
#include "support/session_fixture.hpp"
#include "testing/log_lines.hpp"

namespace {

namespace fs = std::filesystem;
using recording::compress::decode_opus;
using recording::compress::encode_session_archive;
using recording_test::noise;
using recording_test::SessionFixture;
using recording_test::TrackFile;

// The decoded samples are interleaved, so dividing by the channel count gives the length of one
// track. A failed decode is reported here and then counts as length 0, which no caller expects.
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
    // Had chunk 2 been picked up from the folder, its 64000 samples would make the archive longer
    // than these 6400.
    EXPECT_EQ(archived_samples_per_channel(s.dir()), 6400u);
}

TEST(SessionArchive, PrefersTheRecordedDenoisedTrack) {
    SessionFixture s;
    // add_chunk answers with a reference to the manifest entry, so the denoised path can be set in
    // place, as long as that happens before save().
    s.add_chunk(1, TrackFile{noise(3200, 3000, 1)}, TrackFile{noise(3200, 3000, 2)}).mic_dn_wav_relative =
        "chunks/0001/mic_dn.wav";
    // Longer than both tracks, so its use shows in the archive's length.
    s.write_track("chunks/0001/mic_dn.wav", TrackFile{noise(9600, 3000, 3)});
    s.save();
    ASSERT_TRUE(encode_session_archive(s.dir(), 24));
    // The system track has 3200 samples and the denoised one 9600: the chunk lasts as long as its
    // longer track.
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
    // The refusal must leave exactly one warning that names the chunk and the path, because the
    // encode itself still succeeds.
    EXPECT_EQ(log.matching("WARN recording::compress chunk 1: io error at " + s.dir().string() +
                           ": chunk path outside the session folder: ../elsewhere.wav \u2014 not used in meeting.opus")
                  .size(),
              1u);

    auto missing = encode_session_archive(s.dir() / "gone", 24);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "session directory not found: " + (s.dir() / "gone").string());
}

}  // namespace

namespace streamed {

// Low byte first, as WAV wants it: 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
void put16(std::string& b, unsigned v) { b += char(v & 0xff), b += char(v >> 8 & 0xff); }
void put32(std::string& b, unsigned v) { put16(b, v & 0xffff), put16(b, v >> 16); }

// A WAV of any layout; `announced` larger than the data makes a file cut off mid-write.
void write_raw_wav(const fs::path& path, unsigned channels, unsigned bits, bool is_float, const std::string& data,
                   std::size_t announced) {
    // The RIFF size counts everything after its own field: 4 bytes of "WAVE", 24 of the fmt chunk
    // and 8 of the data header make the 36.
    std::string b = "RIFF";
    put32(b, static_cast<unsigned>(36 + announced));
    b += "WAVEfmt ";
    // Format tag 3 is IEEE float and 1 is integer PCM. For 16-bit stereo the fields below come to
    // 64000 bytes a second and 4 bytes a frame.
    put32(b, 16), put16(b, is_float ? 3 : 1), put16(b, channels), put32(b, 16000);
    put32(b, 16000 * channels * bits / 8), put16(b, channels * bits / 8), put16(b, bits);
    b += "data";
    put32(b, static_cast<unsigned>(announced));
    // Opening truncates, so this replaces a track the fixture has already written at the same
    // path. The temporary stream closes at the end of the statement, and the file is complete
    // before the encoder opens it.
    std::ofstream(path, std::ios::binary) << b << data;
}

std::string pcm16(const std::vector<std::int16_t>& s) {
    std::string d;
    for (auto x : s) put16(d, static_cast<std::uint16_t>(x));
    return d;
}

}  // namespace streamed

// The archive reads the chunks window by window while it encodes; what it encodes must be exactly
// the whole tracks joined, padded and levelled, across chunk ends inside a segment and for files
// in layouts the recorder does not write (stereo, float, cut off mid-write).
TEST(SessionArchive, StreamedBuildEncodesTheWholeTracksJoined) {
    using namespace streamed;
    SessionFixture s;
    const auto a = noise(16000 * 25, 2000, 1), b = noise(16000 * 25 - 700, 9000, 2);
    s.add_chunk(1, TrackFile{a}, TrackFile{b});
    // These 10-sample tracks only create the manifest entry: system.wav is overwritten below, and
    // mic_dn.wav is used in place of mic.wav.
    auto& c2 = s.add_chunk(2, TrackFile{noise(10, 1, 3)}, TrackFile{noise(10, 1, 4)});
    c2.mic_dn_wav_relative = "chunks/0002/mic_dn.wav";
    const auto left = noise(16000 * 20, 3000, 5), right = noise(16000 * 20, 1000, 6);
    std::vector<std::int16_t> stereo;
    for (std::size_t i = 0; i < left.size(); ++i) stereo.push_back(left[i]), stereo.push_back(right[i]);
    write_raw_wav(s.dir() / "chunks/0002/mic_dn.wav", 2, 16, false, pcm16(stereo), stereo.size() * 2);
    std::string floats;
    const auto sys2 = noise(16000 * 22, 4000, 7);
    for (auto x : sys2) {
        // Dividing by a power of two is exact for 16-bit values in a float, so the expected track
        // can use the integers unchanged.
        const float f = static_cast<float>(x) / 32768.0f;
        floats.append(reinterpret_cast<const char*>(&f), 4);
    }
    write_raw_wav(s.dir() / "chunks/0002/system.wav", 1, 32, true, floats, floats.size());
    const auto a3 = noise(16000 * 30 + 5, 5000, 8);
    s.add_chunk(3, TrackFile{a3}, std::nullopt);
    // The header promises 64000 bytes, or 2 s, more than the file holds. The expected track below
    // counts only the 480005 samples that are there.
    write_raw_wav(s.dir() / "chunks/0003/mic.wav", 1, 16, false, pcm16(a3), a3.size() * 2 + 64000);
    s.save();

    std::vector<std::int16_t> mic, system;
    // Appends a part and pads it with silence up to n samples, the chunk's length. n must not be
    // below the part's size, or the resize would cut its tail. Chunk 1's system track gets 700
    // zeros this way.
    auto join = [](std::vector<std::int16_t>& track, const std::vector<std::int16_t>& part, std::size_t n) {
        track.insert(track.end(), part.begin(), part.end());
        track.resize(track.size() + n - part.size(), 0);
    };
    std::vector<std::int16_t> mixed;
    for (std::size_t i = 0; i < left.size(); ++i) mixed.push_back(static_cast<std::int16_t>((left[i] + right[i]) / 2));
    join(mic, a, a.size()), join(system, b, a.size());
    join(mic, mixed, sys2.size()), join(system, sys2, sys2.size());
    join(mic, a3, a3.size()), join(system, {}, a3.size());
    // The gain is worked out once over the whole joined track, so chunks recorded at different
    // levels all get the same one.
    recording::compress::apply_gain(mic, recording::compress::track_gain(mic));
    recording::compress::apply_gain(system, recording::compress::track_gain(system));
    auto whole = recording::compress::encode_tracks(mic, system, 24);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->size(), 2u);

    ASSERT_TRUE(encode_session_archive(s.dir(), 24));
    auto archived = decode_opus(s.dir() / "meeting.opus");
    ASSERT_TRUE(archived) << archived.error().message();
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(16000, 2, &err);
    // 1920 samples per channel are 120 ms at 16 kHz, the longest an Opus packet can be, so any
    // packet fits the buffer.
    std::vector<std::int16_t> expected, pcm(1920 * 2);
    for (const auto& seg : *whole) {
        std::size_t at = 0;
        for (auto size : seg.sizes) {
            // One decoder runs through both segments in order and keeps its state between them. It
            // answers in samples per channel, hence the 2 * n values copied.
            const int n = opus_decode(dec, seg.bytes.data() + at, static_cast<opus_int32>(size), pcm.data(), 1920, 0);
            expected.insert(expected.end(), pcm.begin(), pcm.begin() + 2 * n);
            at += size;
        }
    }
    opus_decoder_destroy(dec);
    EXPECT_EQ(archived->samples.size(), expected.size());
    EXPECT_TRUE(archived->samples == expected);
}
