/*
 * Checks the writer that puts 320-sample frames into a 16 kHz mono WAV file and keeps them aligned
 * with the host clock. Tests create a writer on a hand-driven clock, write frames stamped a chosen
 * number of sample periods after the start, and then compare the sample count, the file and the
 * log. Missing time becomes zeros, which stand out because the test frames hold 1234. Further
 * tests cover refused input, write errors, closing, and paths that lead to something other than a
 * new regular file.
 */
#include "audio_engine/wav_writer.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <vector>

#include "audio_engine/wav_info.hpp"
#include "support/audio_fixtures.hpp"
#include "testing/temp_dir.hpp"

using audio_engine::AudioEngineError;
using audio_engine::WavFrameWriter;
using audio_test::kNsPerSample;

namespace {

// Skips the 44-byte header and copies the rest as it lies in the file, so it needs a file of at
// least 44 bytes and a little-endian host. A file of 684 bytes gives 320 samples.
std::vector<std::int16_t> samples_of(const std::filesystem::path& p) {
    const std::string bytes = testing_support::read_file(p);
    std::vector<std::int16_t> out((bytes.size() - 44) / 2);
    std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
    return out;
}

// Counts the padding in front of the first frame, which works only while the frame itself does not
// begin with 0.
std::size_t leading_zeros(const std::vector<std::int16_t>& s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] == 0) ++n;
    return n;
}

class WavWriterTest : public ::testing::Test {
protected:
    WavFrameWriter open() {
        auto w = WavFrameWriter::create(path, 16000, clock.fn());
        EXPECT_TRUE(w.has_value());
        return std::move(*w);
    }
    // The host stamp `samples` sample periods after the writer's start.
    std::uint64_t at(std::uint64_t samples) const { return start + samples * kNsPerSample; }

    // The order of these members matters: `path` is built from `dir`, and `start` is read from
    // `clock`. The clock function given to a writer points at `clock`, so no writer may outlive
    // the fixture.
    testing_support::TempDir dir;
    std::filesystem::path path = dir / "mic.wav";
    audio_test::ManualClock clock;
    // Equals the writer's opening moment as long as the clock is not advanced before open().
    std::uint64_t start = clock.now_ns;
    audio_engine::Frame frame = audio_test::filled_frame(1234);
};

}  // namespace

TEST_F(WavWriterTest, EmptyChunkIsTheBare44ByteHeader) {
    auto w = open();
    ASSERT_TRUE(w.finalize());
    const unsigned char expected[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                        16,  0,   0,   0,   1,  0, 1, 0, 0x80, 0x3E, 0, 0, 0, 0x7D, 0, 0,
                                        2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
    // The length is given explicitly because the header contains zero bytes, which would end a C
    // string early.
    EXPECT_EQ(testing_support::read_file(path), std::string(reinterpret_cast<const char*>(expected), 44));
}

TEST_F(WavWriterTest, FileIsCompleteOnDiskAfterEveryFrame) {
    auto w = open();
    for (std::uint64_t k = 1; k <= 5; ++k) {
        // The stamps follow on without a gap, frame k starting at sample (k - 1) * 320, so no
        // silence is added and the counts stay exact.
        ASSERT_TRUE(w.write_frame(frame, at((k - 1) * 320)));
        // Reads the file while the writer is still open, so sizes brought up to date only by
        // finalize() would fail here.
        auto info = audio_engine::read_wav_info(path);
        ASSERT_TRUE(info) << info.error().display();
        EXPECT_TRUE(info->sizes_match_file());
        EXPECT_EQ(info->data_bytes, 2 * w.samples_written());
        EXPECT_EQ(w.samples_written(), 320 * k);
    }
    EXPECT_EQ(samples_of(path), std::vector<std::int16_t>(1600, 1234));
}

TEST_F(WavWriterTest, FirstStampedFrameIsAlignedToTheOpeningMoment) {
    struct Case {
        std::int64_t offset_ns;
        std::size_t leading;
    };
    const Case cases[] = {
        {-1'000'000'000, 0},               // stamp before the start
        {0, 0},                            // stamp equal to the start
        {kNsPerSample - 1, 0},             // less than one sample late
        {kNsPerSample, 1},                 // the first frame pads even a single sample
        {500'000'000, 8000},               // 0.5 s after creation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset_ns);
        auto w = open();
        // The sum is done in signed numbers because one offset is negative; the clock's start of 5
        // s keeps the result above zero.
        ASSERT_TRUE(w.write_frame(frame, static_cast<std::uint64_t>(static_cast<std::int64_t>(start) + c.offset_ns)));
        ASSERT_TRUE(w.finalize());
        const auto s = samples_of(path);
        EXPECT_EQ(s.size(), c.leading + 320);
        EXPECT_EQ(leading_zeros(s), c.leading);
    }
}

TEST_F(WavWriterTest, LeadingSilenceIsLoggedAtDebug) {
    audio_test::LogRecorder log;
    auto w = open();
    // Half a second at 62,500 ns per sample is 8000 samples, the number in the message.
    ASSERT_TRUE(w.write_frame(frame, start + 500'000'000));
    EXPECT_TRUE(log.contains(
        "DEBUG audio_engine::wav wav: padding 8000 samples (0.50s) of leading silence to align track start"));
}

TEST_F(WavWriterTest, CaptureGapsAreFilledFromTwoHundredMilliseconds) {
    struct Case {
        std::uint64_t deficit;
        std::uint64_t filled;
    };
    // Both limits are inclusive. 3200 samples are 200 ms and are filled, 3199 are not; 28,800,000
    // samples are 1800 s and are filled, one more is taken for a clock fault and adds nothing. In
    // every case the frame itself is still written.
    for (const Case c : {Case{3199, 0}, Case{3200, 3200}, Case{28'800'000, 28'800'000}, Case{28'800'001, 0}}) {
        SCOPED_TRACE(c.deficit);
        audio_test::LogRecorder log;
        auto w = open();
        ASSERT_TRUE(w.write_frame(frame, at(0)));
        // The first frame covers samples 0 to 319, so the second would be due at 320 and anything
        // beyond that is the gap.
        ASSERT_TRUE(w.write_frame(frame, at(320 + c.deficit)));
        EXPECT_EQ(w.samples_written(), 640 + c.filled);
        ASSERT_TRUE(w.finalize());
        auto info = audio_engine::read_wav_info(path);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->frames(), 640 + c.filled);
        if (c.deficit == 3200) {
            EXPECT_TRUE(log.contains("INFO audio_engine::wav wav: filling 3200 samples (0.20s) of silence for a capture gap"));
        }
        if (c.deficit == 28'800'001) {
            EXPECT_TRUE(log.contains(
                "WARN audio_engine::wav wav: stamp gap 1800s exceeds 1800s cap \u2014 not padding (clock glitch?)"));
        }
    }
}

TEST_F(WavWriterTest, FramesAheadOfTheClockAreNeverDropped) {
    auto w = open();
    // Ten frames with the same stamp give 3200 samples written while the clock has not moved.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.write_frame(frame, at(0)));
    // A gap now has to be measured against what was actually written.
    ASSERT_TRUE(w.write_frame(frame, at(3200 + 3199)));
    // The stamp is 3199 samples past what was written, just under the limit, so only the frame is
    // added: 3200 + 320 = 3520. Measured from the repeated stamp, the gap would have been large
    // enough to fill.
    EXPECT_EQ(w.samples_written(), 3520u);
    ASSERT_TRUE(w.write_frame(frame, at(3520 + 3200)));
    // Now the gap is exactly 3200 and is filled, giving 7040 in all.
    EXPECT_EQ(w.samples_written(), 3520u + 3200 + 320);
}

TEST_F(WavWriterTest, UnstampedFirstFrameIsAlignedByElapsedTimeOnly) {
    audio_test::LogRecorder log;
    auto w = open();
    // A stamp of 0 means none, so the writer falls back on the time since it was opened: 250 ms is
    // 4000 samples.
    clock.advance_ns(250'000'000);
    ASSERT_TRUE(w.write_frame(frame, 0));
    EXPECT_EQ(w.samples_written(), 4000u + 320);
    EXPECT_TRUE(log.contains(
        "DEBUG audio_engine::wav wav: padding 4000 samples (0.25s) of leading silence to align track start"));
    // Five more seconds pass, yet the second unstamped frame adds only its own 320 samples.
    // Without a stamp, a late frame does not prove a gap.
    clock.advance_ns(5'000'000'000);
    ASSERT_TRUE(w.write_frame(frame, 0));
    EXPECT_EQ(w.samples_written(), 4000u + 640);
}

TEST_F(WavWriterTest, UnstampedFirstFrameBeyondTheCapIsNotPadded) {
    audio_test::LogRecorder log;
    auto w = open();
    // One second over the 1800 s cap. The `ull` keeps the product in 64 bits, as it does not fit
    // in an int.
    clock.advance_ns(1801ull * 1'000'000'000);
    ASSERT_TRUE(w.write_frame(frame, 0));
    EXPECT_EQ(w.samples_written(), 320u);
    EXPECT_TRUE(log.contains(
        "WARN audio_engine::wav wav: first frame 1801s after open exceeds 1800s cap \u2014 not padding (clock glitch?)"));
}

TEST_F(WavWriterTest, RefusesWrongFrameLengthsAndWritesNothing) {
    auto w = open();
    ASSERT_TRUE(w.write_frame(frame, at(0)));
    for (std::size_t n : {319u, 321u}) {
        std::vector<std::int16_t> odd(n, 7);
        // The stamp is one second on, which would call for silence. The count staying at 320 shows
        // that the length is checked before any gap is filled.
        auto r = w.write_frame(odd, at(0) + 1'000'000'000);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), AudioEngineError::Kind::InvalidFrame);
        EXPECT_EQ(r.error().display(), "invalid frame: frame must be 320 samples; got " + std::to_string(n));
    }
    EXPECT_EQ(w.samples_written(), 320u);
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 640);
}

TEST_F(WavWriterTest, ClosedWriterRefusesFramesAndFinalizesAgainQuietly) {
    auto w = open();
    ASSERT_TRUE(w.write_frame(frame, at(0)));
    ASSERT_TRUE(w.finalize());
    EXPECT_TRUE(w.closed());
    auto r = w.write_frame(frame, at(320));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid frame: writer closed");
    // Finalizing twice succeeds and leaves the file's size as it was.
    EXPECT_TRUE(w.finalize());
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 640);
}

TEST_F(WavWriterTest, CreateRefusesOtherRatesAndUnwritablePaths) {
    auto rate = WavFrameWriter::create(path, 48000, clock.fn());
    ASSERT_FALSE(rate);
    EXPECT_EQ(rate.error().display(), "invalid frame: WavFrameWriter only supports 16 kHz; got 48000");
    // The rate is refused before the file is created, so a bad call leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(path));

    auto missing = WavFrameWriter::create(dir / "no-such-dir" / "mic.wav", 16000, clock.fn());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AudioEngineError::Kind::Wav);
    EXPECT_EQ(missing.error().display(), "WAV: No such file or directory");
}

TEST_F(WavWriterTest, WriteFailuresAreReportedAndTheWriterStaysOpen) {
    // In a child whose files may not grow past the header, every write of samples fails with EFBIG.
    const auto child = [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // 44 bytes leave room for the header and nothing else, so create() succeeds and the first
        // sample fails. SIGXFSZ has to be ignored, as its default action would kill the child
        // before the write could return an error.
        const rlimit limit{44, 44};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
        auto w = WavFrameWriter::create(path, 16000, clock.fn());
        if (!w) std::_Exit(3);
        // A second attempt shows that the first failure did not close the writer.
        for (int i = 0; i < 2; ++i) {
            auto r = w->write_frame(frame, at(0));
            if (r || r.error().display() != "WAV: File too large" || w->closed()) std::_Exit(4);
        }
        auto f = w->finalize();
        // finalize() reports the error but closes the writer all the same. The exit codes differ
        // by step, 2 to 5, so a failure tells where the child stopped, and _Exit ends it without
        // running destructors or exit handlers.
        std::_Exit(!f && f.error().kind() == AudioEngineError::Kind::Wav && w->closed() ? 0 : 5);
    };
    // Runs in a process of its own, so the file size limit does not reach the other tests.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(WavWriterTest, CreateWritesNothingThroughALinkOrASecondNameAtItsPath) {
    const std::filesystem::path outside = dir / "outside.wav";
    // The temporary stream is closed at the end of this statement, so "kept" is on disk before any
    // link is made.
    std::ofstream(outside) << "kept";
    for (const bool hard : {false, true}) {
        // Removes the link from the previous round, not the file it leads to.
        std::filesystem::remove(path);
        if (hard)
            std::filesystem::create_hard_link(outside, path);
        else
            std::filesystem::create_symlink(outside, path);
        auto w = WavFrameWriter::create(path, 16000, clock.fn());
        EXPECT_FALSE(w) << hard;
        // Should create() succeed after all, closing the writer first brings any damage to the
        // file before it is compared.
        if (w) (void)w->finalize();
        EXPECT_EQ(testing_support::read_file(outside), "kept") << hard;
    }
    // Nor a device: nothing is written to anything but a regular file of its own.
    EXPECT_FALSE(WavFrameWriter::create("/dev/full", 16000, clock.fn()));
}
