/*
 * Checks audio import end to end: ffmpeg and sox, which must be installed, or hand-built bytes
 * produce an input file, the decoder turns it into 16 kHz mono 16-bit samples, and the result is
 * measured. Because lossy codecs do not give back the same samples, the format tests compare
 * length, pitch and loudness within tolerances. Error tests compare message text or error kind,
 * which separates a bad input from an empty one, a missing one and an output that cannot be
 * written. Each test works in its own temporary directory, so file names can repeat between tests.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "recording/import/import.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
using recording::import::decode_audio_file;
using testing_support::TempDir;

// True only when the command exits with status 0. Its output is discarded, so a failing fixture
// shows just the command line that the caller logs.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A 3 s tone of `hz` made by Debian's ffmpeg with the given output options.
fs::path make_fixture(const TempDir& dir, const std::string& name, const std::string& options, int hz = 440,
                      int rate = 44100, int channels = 2, double amp = 0.5) {
    const auto out = dir / name;
    // One expression per channel, so every channel carries the tone at full amplitude.
    std::string channel = std::to_string(amp) + "*sin(2*PI*" + std::to_string(hz) + "*t)", exprs = channel;
    // The channel expressions are joined with a bar, and the first is already in place, so the
    // loop starts at 1. Two channels at 440 Hz give
    // "0.500000*sin(2*PI*440*t)|0.500000*sin(2*PI*440*t)".
    for (int c = 1; c < channels; ++c) exprs += "|" + channel;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=" + exprs + ":s=" + std::to_string(rate) +
                            ":d=3\" " + options + " " + out.string();
    // A non-fatal check: when ffmpeg fails the path is still returned, and the decode that follows
    // fails as well.
    EXPECT_TRUE(run(cmd)) << cmd;
    return out;
}

// Frequency from the zero crossings of the middle two seconds.
double pitch_hz(const std::vector<std::int16_t>& s) {
    // At 16 kHz, samples 8000 to 40000 span 0.5 s to 2.5 s, which keeps codec padding at either
    // end out of the count. A sine crosses zero twice per period, so 440 Hz gives about 1760
    // crossings; halving for the period and again for the two seconds returns 440.
    int crossings = 0;
    for (std::size_t i = 8000 + 1; i < 40000 && i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
    return crossings / 2.0 / 2.0;
}

// Loudness over the same two seconds, as a fraction of full scale. The divisor is fixed at 32000
// samples, so a decode shorter than 2.5 s reads too low instead of passing on the part it has.
double rms(const std::vector<std::int16_t>& s) {
    double sum = 0;
    for (std::size_t i = 8000; i < 40000 && i < s.size(); ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / 32000) / 32767;
}

TEST(ImportDecode, EveryListedFormatDecodesToLengthAndPitch) {
    TempDir dir;
    struct Case {
        std::string name, options;
        int hz, rate, channels;
        std::string note;
    };
    // Each case has its own pitch, so a result can be told from that of another case. The rates
    // lie on both sides of the 16 kHz output, with one equal to it, and 8000 Hz is the one case
    // here that earns a quality note.
    const std::vector<Case> cases = {
        {"a.mp3", "-c:a libmp3lame -b:a 128k", 440, 44100, 2, ""},
        {"a.m4a", "-c:a aac", 523, 48000, 2, ""},
        {"a.aac", "-c:a aac -f adts", 587, 44100, 1, ""},
        {"a.flac", "-c:a flac", 659, 48000, 2, ""},
        {"a.ogg", "-c:a libvorbis", 698, 44100, 2, ""},
        {"alac.m4a", "-c:a alac", 784, 44100, 2, ""},
        {"s16.wav", "-c:a pcm_s16le", 880, 22050, 2, ""},
        {"s24.wav", "-c:a pcm_s24le", 392, 96000, 1, ""},
        {"f32.wav", "-c:a pcm_f32le", 349, 16000, 1, ""},
        {"tel.wav", "-c:a pcm_s16le", 300, 8000, 1, "source audio looks rough (low source sample rate)"},
        {"six.wav", "-c:a pcm_s16le", 330, 48000, 6, ""},
    };
    for (const auto& c : cases) {
        const auto path = make_fixture(dir, c.name, c.options, c.hz, c.rate, c.channels);
        auto got = decode_audio_file(path);
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        // Output comes in whole frames of 320 samples, 20 ms at 16 kHz, so the end of a file may
        // be padded.
        EXPECT_EQ(got->samples.size() % 320, 0u) << c.name;
        EXPECT_NEAR(got->duration_secs, 3.0, 0.1) << c.name;
        // The duration is derived from the samples returned, padding included, and not from what
        // the container claims.
        EXPECT_FLOAT_EQ(got->duration_secs, static_cast<float>(got->samples.size()) / 16000.0f) << c.name;
        EXPECT_NEAR(pitch_hz(got->samples), c.hz, c.hz * 0.01) << c.name;
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. Since every channel
        // carries the same tone, averaging them must leave that level unchanged.
        EXPECT_NEAR(rms(got->samples), 0.5 / std::sqrt(2.0), 0.03) << c.name;
        EXPECT_EQ(got->quality_note, c.note) << c.name;
        EXPECT_EQ(got->quality_ok, c.note.empty()) << c.name;
    }
}

TEST(ImportDecode, ChannelsAreAveraged) {
    TempDir dir;
    // A tone on the first of six channels, silence on the other five.
    const auto tone = make_fixture(dir, "one.wav", "-c:a pcm_s16le", 440, 48000, 1, 0.6);
    const auto six = dir / "six.wav";
    // In a sox remix a 0 makes a silent output channel, so the mono tone lands on channel one of
    // six.
    ASSERT_TRUE(run("sox " + tone.string() + " " + six.string() + " remix 1 0 0 0 0 0"));
    auto got = decode_audio_file(six);
    ASSERT_TRUE(got) << got.error().message();
    // Averaging divides the amplitude by six: 0.6 becomes 0.1, an RMS of about 0.071. Taking only
    // the first channel, or summing them all, would give about 0.424.
    EXPECT_NEAR(rms(got->samples), 0.6 / 6 / std::sqrt(2.0), 0.005);
}

TEST(ImportDecode, SilenceIsJudgedQuiet) {
    TempDir dir;
    // The second case has two faults at once and pins how they are reported: one note, joined by a
    // comma, with loudness before sample rate.
    const struct {
        int rate;
        std::string note;
    } cases[] = {{44100, "source audio looks rough (very quiet)"},
                 {8000, "source audio looks rough (very quiet, low source sample rate)"}};
    for (const auto& c : cases) {
        const auto p = make_fixture(dir, "quiet" + std::to_string(c.rate) + ".flac", "-c:a flac", 440, c.rate, 1, 0.0);
        auto got = decode_audio_file(p);
        ASSERT_TRUE(got);
        EXPECT_FALSE(got->quality_ok);
        EXPECT_EQ(got->quality_note, c.note);
    }
}

// A float file may hold values that are not numbers at all: they import as silence.
TEST(ImportDecode, FloatSamplesThatAreNotNumbersBecomeSilence) {
    TempDir dir;
    const std::vector<float> values = {NAN, 0.5f, INFINITY, -INFINITY, -NAN};
    // The explicit lengths matter: these literals contain zero bytes, and without a length the
    // string would end at the first one.
    std::string bytes = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0\x03\0\x01\0", 8);
    // WAV numbers are little-endian, so the low byte goes first whatever the host's byte order.
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
    };
    put32(16000);
    put32(64000);
    bytes += std::string("\x04\0\x20\0", 4) + "data";
    put32(static_cast<std::uint32_t>(values.size() * 4));
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * 4);
    auto got = decode_audio_file(dir.write("nan.wav", bytes));
    ASSERT_TRUE(got) << got.error().message();
    // Five samples are padded with silence to one full 320-sample frame.
    ASSERT_EQ(got->samples.size(), 320u);
    // Only NaN of either sign becomes 0. Infinities are clamped to plus or minus 32767, and 0.5
    // scales to 16383.5, which is cut to 16383.
    EXPECT_EQ(std::vector<std::int16_t>(got->samples.begin(), got->samples.begin() + 5),
              (std::vector<std::int16_t>{0, 16383, 32767, -32767, 0}));
}

TEST(ImportDecode, RefusalsAndErrors) {
    TempDir dir;
    const std::string prefix = "could not decode this audio (unsupported or corrupt file): ";
    // The file is a valid recording that ffmpeg could read; it is refused for its codec, not for
    // damage.
    const auto opus = make_fixture(dir, "meeting.opus", "-c:a libopus");
    auto got = decode_audio_file(opus);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), prefix + "unsupported codec: opus");

    const auto video = dir / "video.mp4";
    ASSERT_TRUE(run("ffmpeg -v error -f lavfi -i testsrc=d=1:s=64x64 -c:v mpeg4 " + video.string()));
    got = decode_audio_file(video);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), prefix + "no audio track");

    // Only the prefix is compared here, so the detail after it is free to change.
    got = decode_audio_file(dir.write("text.wav", "hello, this is not audio at all"));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with(prefix)) << got.error().message();

    // Trimming to zero length leaves a valid WAV header with no samples. That is reported with its
    // own message, without the decode prefix.
    const auto empty = dir / "empty.wav";
    ASSERT_TRUE(run("sox -n -r 16000 -c 1 -b 16 " + empty.string() + " trim 0 0"));
    got = decode_audio_file(empty);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "the file contains no audio");

    got = decode_audio_file(dir / "missing.mp3");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "io: No such file or directory (os error 2)");
}

// Files whose container states their length are refused when they end well before it; where the
// length is only known from the file itself, what is there is imported.
TEST(ImportDecode, FilesCutShortOfTheirStatedLength) {
    TempDir dir;
    struct Case {
        std::string name, options;
        bool refused;
    };
    const std::vector<Case> cases{
        {"cut.flac", "-c:a flac", true},
        {"cut.mp3", "-c:a libmp3lame -b:a 128k", true},
        {"cut.wav", "-c:a pcm_s16le", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = make_fixture(dir, "whole-" + c.name, c.options);
        // Proves the uncut file is acceptable, so a refusal below can only come from the cut.
        ASSERT_TRUE(decode_audio_file(whole)) << "the whole file imports";
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Half the bytes of a PCM file are half its playing time, because the header is tiny and
        // the data rate constant: 3 s becomes 1.5 s.
        auto got = decode_audio_file(dir.write(c.name, bytes.substr(0, bytes.size() / 2)));
        if (c.refused) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), "could not decode this audio (unsupported or corrupt file): the file ends before its stated length");
        } else {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_NEAR(got->duration_secs, 1.5, 0.05);
        }
    }
}

TEST(ImportDecode, ReferencesToOtherFilesAreNeverFollowed) {
    TempDir dir;
    const auto target = make_fixture(dir, "target.wav", "-c:a pcm_s16le");
    // The watch must not block, because the passing case has no events and a blocking read would
    // wait forever. It is added after ffmpeg has written the target, so the fixture's own accesses
    // are not counted.
    const int fd = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_GE(::inotify_add_watch(fd, target.c_str(), IN_OPEN | IN_ACCESS), 0);

    // Playlist and concat texts under audio file names. A decoder that picks the format by content
    // could follow the path inside and import the target's sound.
    const std::vector<std::pair<std::string, std::string>> lures = {
        {"playlist.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\n" + target.string() + "\n#EXT-X-ENDLIST\n"},
        {"list.mp3", "ffconcat version 1.0\nfile '" + target.string() + "'\n"},
        {"plain.m4a", "#EXTM3U\n" + target.string() + "\n"},
    };
    for (const auto& [name, text] : lures) {
        auto got = decode_audio_file(dir.write(name, text));
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error().kind, recording::import::ImportDecodeError::Kind::Decode) << name;
    }
    char buf[4096];
    // With no events queued the read returns -1; a positive count means something opened or read
    // the target.
    EXPECT_LE(::read(fd, buf, sizeof buf), 0) << "the referenced file was opened";
    ::close(fd);
}

TEST(ImportDecode, CorruptPacketsInTheMiddleAreSkipped) {
    TempDir dir;
    const auto mp3 = make_fixture(dir, "c.mp3", "-c:a libmp3lame -b:a 128k");
    {
        // Opening for both input and output keeps the existing contents, so the junk replaces
        // bytes in place. The inner scope closes the stream and flushes it before the decoder
        // reads the file.
        std::fstream f(mp3, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(fs::file_size(mp3) / 2));
        // At 128 kbit/s and 44.1 kHz an MP3 frame is about 418 bytes and 26 ms, so 700 bytes
        // damage two or three frames. Losing those stays within the 0.15 s tolerance.
        const std::string junk(700, '\xAB');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    auto got = decode_audio_file(mp3);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_NEAR(got->duration_secs, 3.0, 0.15);
}

// A 16-bit mono WAV declaring `rate` over `samples` samples of a quiet ramp.
std::string wav_declaring(std::uint32_t rate, std::size_t samples) {
    std::string w;
    auto le = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) w += static_cast<char>(v >> (8 * i));
    };
    const auto data = static_cast<std::uint32_t>(2 * samples);
    w += "RIFF";
    // The RIFF size leaves out its own first 8 bytes, which makes it 36 bytes of remaining header
    // plus the data.
    le(36 + data, 4);
    w += "WAVEfmt ";
    // In order: format chunk size, PCM, one channel, sample rate, bytes per second, bytes per
    // sample frame, bits per sample.
    le(16, 4), le(1, 2), le(1, 2), le(rate, 4), le(rate * 2, 4), le(2, 2), le(16, 2);
    w += "data";
    le(data, 4);
    for (std::size_t i = 0; i < samples; ++i) le(static_cast<std::uint32_t>(i % 64), 2);
    return w;
}

TEST(ImportDecode, RefusesADeclaredRateBelow1000Hz) {
    TempDir dir;
    // 100 KB at 1 Hz would become 800 million samples at 16 kHz.
    for (std::uint32_t rate : {1u, 999u}) {
        auto got = decode_audio_file(dir.write("tiny.wav", wav_declaring(rate, 50000)));
        ASSERT_FALSE(got) << rate;
        EXPECT_EQ(got.error().message(), "could not decode this audio (unsupported or corrupt file): sample rate " +
                                             std::to_string(rate) + " Hz is below the 1000 Hz minimum");
    }
    // Exactly 1000 Hz is accepted, so the limit is inclusive. 2000 samples at that rate last 2 s,
    // and the tolerance leaves room for padding to a 20 ms frame.
    auto ok = decode_audio_file(dir.write("ok.wav", wav_declaring(1000, 2000)));
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_NEAR(ok->duration_secs, 2.0, 0.03);
}

TEST(ImportDecode, StreamsIntoAWavFileThatAppearsOnlyWhenDone) {
    TempDir dir;
    const auto mp3 = make_fixture(dir, "s.mp3", "-c:a libmp3lame -b:a 128k");
    const auto whole = decode_audio_file(mp3);
    ASSERT_TRUE(whole);

    std::size_t pieces = 0;
    auto streamed = recording::import::decode_audio_stream(mp3, [&](std::span<const std::int16_t> frames) {
        EXPECT_EQ(frames.size() % 320, 0u);
        ++pieces;
        return std::expected<void, std::string>{};
    });
    ASSERT_TRUE(streamed);
    // More than one piece shows that the audio is handed over while decoding and not gathered
    // first.
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(streamed->samples, whole->samples.size());

    const auto out = dir / "out.wav";
    auto written = recording::import::decode_audio_to_wav(mp3, out);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(written->verdict.quality_note, whole->quality_note);
    EXPECT_EQ(written->duration_secs, whole->duration_secs);
    auto back = wav::read_wav_i16(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sample_rate, 16000u);
    EXPECT_EQ(back->samples, whole->samples);

    // A failed import leaves neither the target nor a temporary file behind.
    const auto before = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    auto failed = recording::import::decode_audio_to_wav(dir.write("bad.mp3", "not audio"), dir / "bad.wav");
    ASSERT_FALSE(failed);
    // The one extra entry is bad.mp3 itself, written after the first count was taken.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), before + 1);

    // A WAV file that cannot be written is the output's failure, not the imported file's.
    auto unwritable = recording::import::decode_audio_to_wav(mp3, dir / "no-such-folder" / "out.wav");
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().kind, recording::import::ImportDecodeError::Kind::Output);
    EXPECT_TRUE(unwritable.error().message().starts_with("write wav: wav " + (dir / "no-such-folder" / "out.wav").string() + ": "))
        << unwritable.error().message();

    // An error returned by the receiving callback ends the decode, and its text comes back as an
    // io error.
    auto stopped = recording::import::decode_audio_stream(
        mp3, [](std::span<const std::int16_t>) -> std::expected<void, std::string> { return std::unexpected("disk full"); });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "io: disk full");
}

}  // namespace
