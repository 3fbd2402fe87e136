/*
 * Checks the recording library's small helpers with fixed inputs and no running recorder: the
 * error texts, the confinement of chunk paths, and the archive's bitrate, gain, serial and channel
 * splitting. The tests share no state and need no order. The parts meet in the path check, which
 * reports a refusal as a RecordingError with the text format tested here.
 */
#include <gtest/gtest.h>

#include "archive/archive_levels.hpp"
#include "recording/archive/compress.hpp"
#include "recording/recorder/chunk_paths.hpp"
#include "recording/recorder/errors.hpp"

namespace {

using recording::RecorderState;
using recording::RecordingError;

// Texts are compared whole, so any rewording fails here. The io and wav_file kinds put the path in
// front of the cause.
TEST(RecordingErrors, MessagesPerVariant) {
    const std::vector<std::pair<RecordingError, std::string>> cases = {
        {RecordingError::invalid_transition(RecorderState::Paused, RecorderState::Paused),
         "invalid state transition: Paused -> Paused"},
        {RecordingError::invalid_transition(RecorderState::Idle, RecorderState::Stopped),
         "invalid state transition: Idle -> Stopped"},
        {RecordingError::session_dir_exists("/p/s1"), "session directory already exists: /p/s1"},
        {RecordingError::session_dir_not_found("/p/s1"), "session directory not found: /p/s1"},
        {RecordingError::worker_died(), "worker thread panicked or exited unexpectedly"},
        {RecordingError::audio_engine("control channel closed"), "audio-engine error: control channel closed"},
        {RecordingError::aec("bad frame"), "aec error: bad frame"},
        {RecordingError::io("/p/m.opus", "empty opus stream"), "io error at /p/m.opus: empty opus stream"},
        {RecordingError::manifest("unexpected end"), "manifest decode/encode error: unexpected end"},
        {RecordingError::wav("unsupported format"), "wav_io (wav) error: unsupported format"},
        {RecordingError::wav_file("/p/a.wav", "unexpected end of file"), "wav /p/a.wav: unexpected end of file"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(RecordingErrors, WrapTheirSourcesText) {
    // The prefixes stack: the engine's error adds "PipeWire: " to its text and RecordingError puts
    // its own in front.
    EXPECT_EQ(RecordingError::audio_engine(audio_engine::AudioEngineError::pipewire("control channel closed")).message(),
              "audio-engine error: PipeWire: control channel closed");
    EXPECT_EQ(RecordingError::io("/p/heartbeat", syncsafe::Error::from_errno(ENOENT)).message(),
              "io error at /p/heartbeat: No such file or directory");
    const wav::WavError wav{{wav::WavSourceError::Kind::Format, "ill-formed WAVE file: zero channels"}, "/p/a.wav"};
    // The path comes from the WavError itself and is not passed separately.
    EXPECT_EQ(RecordingError::wav_file(wav).message(), "wav /p/a.wav: ill-formed WAVE file: zero channels");
    EXPECT_EQ(fmt::format("{} {}", RecorderState::Paused, RecordingError::worker_died()),
              "Paused worker thread panicked or exited unexpectedly");
}

TEST(ChunkPaths, ConfinedToTheSessionFolder) {
    const std::filesystem::path dir = "/profile/sessions/s1";
    EXPECT_EQ(*recording::confined_chunk_path(dir, "chunks/0001/mic.wav"), dir / "chunks/0001/mic.wav");
    // Backslashes are read as separators, so a manifest with Windows-style paths resolves to the
    // same file.
    EXPECT_EQ(*recording::confined_chunk_path(dir, "chunks\\0001\\mic.wav"), dir / "chunks/0001/mic.wav");
    // Absolute paths, climbs above the folder, drive letters and network shares are refused, in
    // either slash style.
    for (const char* bad : {"/etc/passwd", "../s2/chunks/0001/mic.wav", "chunks/../../x.wav", "chunks\\..\\..\\x.wav",
                            "..", "C:\\Users\\x\\mic.wav", "\\\\server\\share\\mic.wav"}) {
        auto got = recording::confined_chunk_path(dir, bad);
        ASSERT_FALSE(got) << bad;
        // The message names the session folder and quotes the path as it was given, backslashes
        // included.
        EXPECT_EQ(got.error().message(),
                  "io error at /profile/sessions/s1: chunk path outside the session folder: " + std::string(bad));
    }
}

TEST(ArchiveLevels, BitrateSnapsToTheNearestEntrySmallerOnTies) {
    // Ties go down: 18 lies midway between 16 and 20 and gives 16, 40 between 32 and 48 gives 32,
    // while 41 is nearer to 48. The last input does not fit a signed 32-bit integer, so the
    // distance must not be taken in one.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
        {24, 24}, {18, 16}, {100, 48}, {0, 16}, {22, 20}, {28, 24}, {40, 32}, {41, 48}, {4000000000u, 48}};
    for (auto [in, want] : cases) EXPECT_EQ(recording::compress::snap_bitrate_kbps(in), want) << in;
}

TEST(ArchiveLevels, GainTargetsMinus20DbfsWithPeaksHeld) {
    using recording::compress::track_gain;
    // rms 0.0001 of full scale or less: untouched.
    EXPECT_EQ(track_gain(std::vector<std::int16_t>(1000, 3)), 1.0f);
    // All zeros have an rms of 0, which must not end up as a divisor.
    EXPECT_EQ(track_gain(std::vector<std::int16_t>(1000, 0)), 1.0f);
    // rms 0.05, peak 0.9: the peak limit wins over the rms target of 2.
    std::vector<std::int16_t> t(10000, static_cast<std::int16_t>(0.05 * 32767));
    t.back() = static_cast<std::int16_t>(0.9 * 32767);
    const float g = track_gain(t);
    // The rms target alone would allow a gain of nearly 2, which would lift the 0.9 peak to about
    // 1.8. Holding the peak at 0.95 leaves about 1.056.
    EXPECT_NEAR(g, 0.95f / (static_cast<float>(t.back()) / 32767.0f), 1e-5);
    // A quiet track is raised to rms 0.1.
    EXPECT_NEAR(track_gain(std::vector<std::int16_t>(1000, 1000)), 0.1f / (1000.0f / 32767.0f), 1e-4);
}

TEST(ArchiveLevels, GainRoundsHalfAwayAndClamps) {
    std::vector<std::int16_t> t = {1, -1, 3, -3, 30000, -32768};
    recording::compress::apply_gain(t, 1.5f);
    // 3 times 1.5 is 4.5 and must give 5, where rounding to even would give 4. 30000 becomes 45000
    // and is held at 32767, and -32768 stays at the lower limit.
    EXPECT_EQ(t, (std::vector<std::int16_t>{2, -2, 5, -5, 32767, -32768}));
}

TEST(ArchiveLevels, SerialFallsBackWhenTheClockGivesZero) {
    using recording::compress::serial_from_subsec_nanos;
    EXPECT_EQ(serial_from_subsec_nanos(0), 0x2E7B5C91u);
    EXPECT_EQ(serial_from_subsec_nanos(-5), 0x2E7B5C91u);
    // The last two digits are dropped, so 99 turns into 0 and takes the fallback just as 0 does,
    // while 123456789 becomes 123456700.
    EXPECT_EQ(serial_from_subsec_nanos(99), 0x2E7B5C91u);
    EXPECT_EQ(serial_from_subsec_nanos(123456789), 123456700u);
}

TEST(SplitChannels, PairsMonoAndOddTail) {
    using recording::compress::split_channels;
    const std::vector<std::int16_t> five = {1, 2, 3, 4, 5};
    // Samples alternate mic, system. The fifth has no partner and goes to both sides, which keeps
    // the two tracks equally long.
    auto s = split_channels(2, five);
    EXPECT_EQ(s.mic, (std::vector<std::int16_t>{1, 3, 5}));
    EXPECT_EQ(s.system, (std::vector<std::int16_t>{2, 4, 5}));
    // A single channel is copied to both tracks.
    auto m = split_channels(1, five);
    EXPECT_EQ(m.mic, five);
    EXPECT_EQ(m.system, five);
    EXPECT_TRUE(split_channels(2, {}).mic.empty());
}

}  // namespace
