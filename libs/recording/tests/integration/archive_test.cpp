/*
 * Builds meeting.opus from the WAV files of small made-up sessions and checks the result at three
 * levels: the raw Ogg pages, the verdict of outside command-line tools, and the samples that come
 * back from decoding. Most tests write chunk files into a temporary folder, describe them with
 * chunk(), encode, and then inspect both the archive and what else is left in the folder. Failure
 * tests start from an old archive or planted files and check that these survive. Seam hooks step
 * into the encoder's own writes to refuse them or to change the folder under it. The tests need
 * espeak-ng, sox, opusinfo, opusenc, oggz-validate and ffmpeg on the machine.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "recording/archive/archive_temps.hpp"
#include "recording/archive/compress.hpp"
#include "support/ogg_pages.hpp"
#include "syncsafe/seam.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
using recording::compress::ArchiveChunk;
using testing_support::TempDir;

// The archive declares no pre-skip, so a decoded track runs this many samples (6.5 ms) behind its
// input, and correlation() has to be given the shift before the two line up.
constexpr int kLookahead = 104;  // libopus 1.3.1's encoder delay at 16 kHz

// The cast cuts off the fraction and does not clamp, so amp has to stay within the 16-bit range.
// The rate sets only the pitch here; the caller must give the same rate to write().
std::vector<std::int16_t> tone(std::size_t n, double hz, double amp, double rate = 16000) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(amp * std::sin(2 * M_PI * hz * i / rate));
    return s;
}

// Spoken English from espeak-ng at 16 kHz, band-limited like a call.
std::vector<std::int16_t> speech(const fs::path& dir, const std::string& text, const std::string& voice = "en") {
    const fs::path raw = dir / "speech_raw.wav", pcm = dir / "speech.wav";
    // The text goes to the shell between single quotes, so it must not hold an apostrophe itself.
    const std::string cmd = "espeak-ng -v " + voice + " -w " + raw.string() + " '" + text + "' && sox " + raw.string() +
                            " -r 16000 -c 1 -b 16 " + pcm.string() + " lowpass 3400";
    // An empty result stands for a tool that is missing or failed; the caller asserts that none of
    // its tracks is empty before it uses them.
    if (std::system(cmd.c_str()) != 0) return {};
    auto samples = wav::read_wav_i16(pcm)->samples;
    fs::remove(raw);
    fs::remove(pcm);
    return samples;
}

// The span must not be empty, because the sum is divided by its size.
double rms(std::span<const std::int16_t> s) {
    double sum = 0;
    for (auto x : s) sum += double(x) * x;
    return std::sqrt(sum / static_cast<double>(s.size()));
}

ArchiveChunk chunk(std::uint32_t index) {
    char name[16];
    std::snprintf(name, sizeof name, "chunks/%04u", index);
    return {index, std::string(name) + "/mic.wav", std::string(name) + "/system.wav", std::nullopt, std::nullopt};
}

// The parent folder is made first, so a test can name a chunk that has no folder yet. A failed
// ASSERT leaves only this helper: the test is marked as failed but runs on.
void write(const fs::path& dir, const std::string& rel, const std::vector<std::int16_t>& s, std::uint32_t rate = 16000) {
    fs::create_directories((dir / rel).parent_path());
    ASSERT_TRUE(wav::write_wav_i16(dir / rel, s, rate));
}

// What the tests need from one Ogg page. The granule counts samples at 48 kHz, whatever the input
// rate, so one 16 kHz sample adds 3 to it.
struct Page {
    std::int64_t granule;
    bool bos, eos;
    int lacing_values, packets_ending;
};

std::vector<Page> pages_of(const fs::path& p) {
    std::vector<Page> out;
    recording_test::for_each_ogg_page(p, [&](ogg_page& page) {
        // Byte 26 of an Ogg page header holds the number of lacing values, and the values
        // themselves follow from byte 27.
        const int segs = page.header[26];
        int ending = 0;
        // A packet's last lacing value is the one below 255, so counting those counts the packets
        // that end on the page. A packet of 300 bytes is laced as 255, 45 and counts once; one of
        // exactly 255 bytes is laced as 255, 0 and also counts once.
        for (int i = 0; i < segs; ++i) ending += page.header[27 + i] < 255;
        out.push_back({ogg_page_granulepos(&page), ogg_page_bos(&page) != 0, ogg_page_eos(&page) != 0, segs, ending});
    });
    return out;
}

// Stderr is folded in, so warnings can be searched along with the report. If the command cannot be
// started the result is empty, and a search for an expected line then fails.
std::string tool_output(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

// Goes by the exit status alone, so a tool that is not installed counts as a refusal.
bool tool_accepts(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Normalised correlation of a[i] with b[i + shift], near 1 when b is a delayed copy of a, whatever
// its volume. It stops at the end of the shorter track, so a longer b is compared over the length
// of a. Neither track may be all silence, as the divisor would be 0.
double correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, std::size_t shift) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size() && i + shift < b.size(); ++i) {
        ab += double(a[i]) * b[i + shift];
        aa += double(a[i]) * a[i];
        bb += double(b[i + shift]) * b[i + shift];
    }
    return ab / std::sqrt(aa * bb);
}

// Counts direct entries only, so the chunks folder is one entry however many files it holds.
std::size_t files_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A frame is 320 samples (20 ms at 16 kHz), so 700 samples fill two frames and part of a third.
// The third is padded, but the end granule still tells the true length.
TEST(OpusArchive, SevenHundredSamplesGiveThreePacketsWithExactEndGranule) {
    TempDir dir;
    write(dir.path(), "chunks/0001/mic.wav", tone(700, 440, 3000));
    write(dir.path(), "chunks/0001/system.wav", tone(700, 660, 3000));
    const std::vector<ArchiveChunk> chunks = {chunk(1)};
    auto size = recording::compress::encode_meeting_opus(dir.path(), chunks, 24);
    ASSERT_TRUE(size) << size.error().message();
    const fs::path archive = dir / "meeting.opus";
    EXPECT_EQ(*size, fs::file_size(archive));

    const auto pages = pages_of(archive);
    // One page for the identification header, one for the comment header and one for the audio;
    // the two header pages keep granule 0.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(pages[0].bos);
    EXPECT_EQ(pages[0].granule, 0);
    EXPECT_EQ(pages[0].packets_ending, 1);
    EXPECT_EQ(pages[1].granule, 0);
    EXPECT_EQ(pages[1].packets_ending, 1);
    EXPECT_TRUE(pages[2].eos);
    EXPECT_EQ(pages[2].packets_ending, 3);
    // 700 samples at 16 kHz are 700 * 3 = 2100 at 48 kHz, while three whole frames would give
    // 2880. A player trims the padding by this difference.
    EXPECT_EQ(pages[2].granule, 2100);

    // The first page's header is 27 bytes plus one lacing value, so its packet starts at byte 28.
    // The 19 bytes are the magic, version 1, two channels, pre-skip 0, the input rate 16000 as
    // little-endian 80 3e 00 00, gain 0 and mapping family 0.
    const std::string head = testing_support::read_file(archive).substr(28, 19);
    EXPECT_EQ(head, std::string("OpusHead\x01\x02\x00\x00\x80\x3e\x00\x00\x00\x00\x00", 19));

    // The header declares no pre-skip, which opusinfo points out; it finds nothing else to flag.
    const std::string info = tool_output("opusinfo " + archive.string());
    EXPECT_NE(info.find("Channels: 2"), std::string::npos) << info;
    // 700 / 16000 s is 43.75 ms, shown cut to whole milliseconds. With the padding counted it
    // would be 60 ms.
    EXPECT_NE(info.find("Playback length: 0m:00.043s"), std::string::npos) << info;
    EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
    EXPECT_EQ(info.find("WARNING"), info.rfind("WARNING: Implausibly low preskip")) << info;
    EXPECT_TRUE(tool_accepts("oggz-validate " + archive.string()));
    EXPECT_EQ(files_in(dir.path()), 2u);  // chunks/ and meeting.opus: no temporary file left

    auto decoded = recording::compress::decode_opus(archive);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->channels, 2);
    EXPECT_EQ(decoded->samples.size(), 3u * 320 * 2);  // every frame, padding included
}

// A page can hold at most 255 lacing values, and each packet here takes one, so 601 packets split
// into pages of 255, 255 and 91. With the two header pages that makes five.
TEST(OpusArchive, PagesCloseAtTwoHundredFiftyFiveLacingValues) {
    TempDir dir;
    const std::size_t n = 600 * 320 + 17;  // 601 packets, each well under 255 bytes
    write(dir.path(), "chunks/0001/mic.wav", std::vector<std::int16_t>(n, 0));
    write(dir.path(), "chunks/0001/system.wav", std::vector<std::int16_t>(n, 0));
    const std::vector<ArchiveChunk> chunks = {chunk(1)};
    ASSERT_TRUE(recording::compress::encode_meeting_opus(dir.path(), chunks, 16));
    const auto pages = pages_of(dir / "meeting.opus");
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(pages[2].lacing_values, 255);
    // Each whole packet adds 320 * 3 = 960 to the granule.
    EXPECT_EQ(pages[2].granule, 255 * 960);
    EXPECT_EQ(pages[3].lacing_values, 255);
    EXPECT_EQ(pages[3].granule, 510 * 960);
    EXPECT_EQ(pages[4].lacing_values, 91);
    // The last granule is taken from the input length, 192017 * 3 = 576051, and not from the
    // packet count, 601 * 960 = 576960.
    EXPECT_EQ(pages[4].granule, static_cast<std::int64_t>(n) * 3);
    EXPECT_TRUE(tool_accepts("oggz-validate " + (dir / "meeting.opus").string()));
}

TEST(OpusArchive, DecodeAndSplitGiveBackBothTracks) {
    TempDir dir;
    const auto mic1 = speech(dir.path(), "The quarterly numbers look better than we expected, so let us plan the release.");
    const auto sys1 = speech(dir.path(), "Thanks everyone, I will send the notes after the call.", "en-us");
    const auto mic2 = speech(dir.path(), "One more thing before we go.");
    ASSERT_FALSE(mic1.empty() || sys1.empty() || mic2.empty());
    write(dir.path(), "chunks/0001/mic.wav", mic1);
    write(dir.path(), "chunks/0001/system.wav", sys1);
    write(dir.path(), "chunks/0002/mic.wav", mic2);  // chunk 2 has no system file
    // Listed out of order: the archive follows the chunk index.
    ASSERT_TRUE(recording::compress::encode_meeting_opus(dir.path(), std::vector{chunk(2), chunk(1)}, 24));
    auto decoded = recording::compress::decode_opus(dir / "meeting.opus");
    ASSERT_TRUE(decoded) << decoded.error().message();
    auto tracks = recording::compress::split_channels(decoded->channels, decoded->samples);
    // A chunk lasts as long as its longer track, so the second chunk starts at the same sample on
    // both sides.
    const std::size_t chunk1 = std::max(mic1.size(), sys1.size()), total = chunk1 + mic2.size();
    // The total is rounded up to whole frames once, at the end of the archive: 1000 samples would
    // give 1319 / 320 * 320 = 1280. Padding each chunk separately could give a longer track.
    ASSERT_EQ(tracks.mic.size(), (total + 319) / 320 * 320);
    ASSERT_EQ(tracks.system.size(), tracks.mic.size());

    // Rebuilds the expected mic side: silence fills it up to the end of chunk 1 before chunk 2 is
    // added. Without the fill, a longer system track would put the second part out of step.
    std::vector<std::int16_t> mic = mic1;
    mic.resize(chunk1, 0);
    mic.insert(mic.end(), mic2.begin(), mic2.end());
    const double r_mic = correlation(mic, tracks.mic, kLookahead), r_sys = correlation(sys1, tracks.system, kLookahead);
    std::printf("correlation after the look-ahead: mic %.3f, system %.3f\n", r_mic, r_sys);
    EXPECT_GT(r_mic, 0.9);
    EXPECT_GT(r_sys, 0.9);
    // The system side of chunk 2 is silence, in step with the mic.
    const std::span<const std::int16_t> sys_out(tracks.system);
    // 1000 samples are left out at both ends, so sound spilling over from chunk 1 and the
    // look-ahead do not count. The second mic text must therefore last more than 2000 samples.
    EXPECT_LT(rms(sys_out.subspan(chunk1 + 1000, mic2.size() - 2000)), 0.05 * rms(sys_out.subspan(0, chunk1)));
}

// Each file holds a tone of its own pitch, so the pitch that comes back on the mic side tells
// which file the encoder took.
TEST(OpusArchive, MicSidePrefersDenoisedThenEchoCancelledThenRaw) {
    TempDir dir;
    const std::size_t n = 16000;
    write(dir.path(), "chunks/0001/mic.wav", tone(n, 400, 5000));
    write(dir.path(), "chunks/0001/mic_aec.wav", tone(n, 700, 5000));
    write(dir.path(), "chunks/0001/mic_dn.wav", tone(n, 1000, 5000));
    write(dir.path(), "chunks/0001/system.wav", tone(n, 550, 5000));
    struct Case {
        std::optional<std::string> aec, dn;
        double want_base;
    };
    // In order: both processed files exist and the denoised one wins; the denoised one is missing;
    // the echo-cancelled one is missing and the denoised path is a folder; neither path is set.
    const std::vector<Case> cases = {
        {"chunks/0001/mic_aec.wav", "chunks/0001/mic_dn.wav", 1000},
        {"chunks/0001/mic_aec.wav", "chunks/0001/gone_dn.wav", 700},
        {"chunks/0001/gone_aec.wav", "chunks/0001", 400},  // a folder is no file
        {std::nullopt, std::nullopt, 400},
    };
    for (const auto& c : cases) {
        ArchiveChunk ch = chunk(1);
        ch.mic_aec_wav_relative = c.aec;
        ch.mic_dn_wav_relative = c.dn;
        ASSERT_TRUE(recording::compress::encode_meeting_opus(dir.path(), std::vector{ch}, 24));
        auto tracks = recording::compress::split_channels(2, recording::compress::decode_opus(dir / "meeting.opus")->samples);
        // All three pitches are tried, so a case fails when the wrong file was used and also when
        // two were mixed.
        for (double base : {400.0, 700.0, 1000.0}) {
            const double r = correlation(tone(n, base, 5000), tracks.mic, kLookahead);
            if (base == c.want_base) EXPECT_GT(r, 0.8) << base;
            else EXPECT_LT(r, 0.2) << base;
        }
    }
}

TEST(OpusArchive, NothingToArchiveFailsWithoutLeavingFiles) {
    TempDir dir;
    fs::create_directories(dir / "chunks/0001");
    std::ofstream(dir / "chunks/0001/mic.wav") << "not a wav";
    // No chunks at all, a chunk whose mic file is no WAV and whose system file is missing, and a
    // chunk with neither file. All three end in the same error.
    const std::vector<std::vector<ArchiveChunk>> cases = {{}, {chunk(1)}, {chunk(2)}};
    for (const auto& chunks : cases) {
        auto got = recording::compress::encode_meeting_opus(dir.path(), chunks, 24);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), "session directory not found: " + dir.path().string());
    }
    // Just the chunks folder: neither an archive nor a temporary file may remain.
    EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(OpusArchive, WrongRateFailsAndKeepsTheOldArchive) {
    TempDir dir;
    write(dir.path(), "chunks/0001/mic.wav", tone(1600, 440, 3000));
    write(dir.path(), "chunks/0001/system.wav", tone(1600, 440, 3000));
    // Chunk 1 is sound and only chunk 2 has the wrong rate, so one bad file must fail the whole
    // build and not give a shorter archive.
    write(dir.path(), "chunks/0002/mic.wav", tone(4800, 440, 3000), 48000);
    dir.write("meeting.opus", "old archive");
    auto got = recording::compress::encode_meeting_opus(dir.path(), std::vector{chunk(1), chunk(2)}, 24);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().ends_with(": Opus encoder requires 16000 Hz; got 48000 Hz")) << got.error().message();
    // The error names the temporary file being built, not the WAV with the wrong rate.
    EXPECT_TRUE(got.error().path.filename().string().starts_with("meeting.opus."));
    EXPECT_EQ(testing_support::read_file(dir / "meeting.opus"), "old archive");
    // The chunks folder and the old archive; the temporary file has been removed.
    EXPECT_EQ(files_in(dir.path()), 2u);
}

// A write of the archive refused for want of space or quota is told as a full disk, by its code; any
// other refusal is not. Either way the old archive stays and the temporary file is gone.
TEST(OpusArchive, AFullDiskMetByTheWritesIsToldAsSuch) {
    struct Case {
        int err;
        bool disk_full;
    };
    for (const Case c : {Case{ENOSPC, true}, Case{EDQUOT, true}, Case{EIO, false}}) {
        SCOPED_TRACE(c.err);
        TempDir dir;
        write(dir.path(), "chunks/0001/mic.wav", tone(1600, 440, 3000));
        write(dir.path(), "chunks/0001/system.wav", tone(1600, 660, 3000));
        dir.write("meeting.opus", "old archive");
        // A nonzero return from the hook makes that step fail with the given errno, and 0 lets it
        // go on. The dot at the end of the prefix keeps the hook to temporaries, since the
        // finished name meeting.opus does not match.
        syncsafe::seam::Scoped refuse([&](syncsafe::seam::Step step, const fs::path& path) {
            return step == syncsafe::seam::Step::Write && path.filename().string().starts_with("meeting.opus.") ? c.err : 0;
        });
        auto got = recording::compress::encode_meeting_opus(dir.path(), std::vector{chunk(1)}, 24);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().disk_full(), c.disk_full) << got.error().message();
        EXPECT_TRUE(got.error().message().ends_with(std::string(std::strerror(c.err)) + " (os error " + std::to_string(c.err) + ")"))
            << got.error().message();
        EXPECT_EQ(testing_support::read_file(dir / "meeting.opus"), "old archive");
        EXPECT_EQ(files_in(dir.path()), 2u);
    }
}

// A chunk path that leads outside the session is never read: its chunk is left out with a warning
// (a processed mic file's path: the chunk keeps its mic.wav), and the archive holds the other chunks.
TEST(OpusArchive, ChunkPathsOutsideTheSessionAreLeftOut) {
    TempDir outside, dir;
    write(outside.path(), "secret.wav", tone(1600, 440, 3000));
    for (const std::uint32_t index : {1u, 2u}) {
        write(dir.path(), chunk(index).mic_wav_relative, tone(1600, 440, 3000));
        write(dir.path(), chunk(index).system_wav_relative, tone(1600, 440, 3000));
    }
    // The relative form climbs one level and goes down again, so it relies on both temporary
    // folders having the same parent.
    const std::string up = "../" + outside.path().filename().string() + "/secret.wav";
    for (int field = 0; field < 4; ++field) {
        for (const std::string& bad : {(outside / "secret.wav").string(), up}) {
            SCOPED_TRACE(std::to_string(field) + " " + bad);
            ArchiveChunk ch = chunk(1);
            // Fields 0 and 1 are plain strings and can be set through a pointer; 2 and 3 are
            // optional and are assigned by name below, so their null slots are not used.
            std::string* slots[] = {&ch.mic_wav_relative, &ch.system_wav_relative, nullptr, nullptr};
            if (field < 2) *slots[field] = bad;
            else if (field == 2) ch.mic_aec_wav_relative = bad;
            else ch.mic_dn_wav_relative = bad;
            // Made anew for each case, so that the count of one warning below covers this build
            // alone.
            testing_support::LogLines log;
            auto got = recording::compress::encode_meeting_opus(dir.path(), std::vector{chunk(2), ch}, 24);
            ASSERT_TRUE(got) << got.error().message();
            const std::string why = "chunk 1: io error at " + dir.path().string() + ": chunk path outside the session folder: " + bad;
            EXPECT_EQ(log.matching(why + (field < 2 ? " \u2014 left out of meeting.opus" : " \u2014 not used in meeting.opus")).size(), 1u);
            // The expected size is two channels of 1600 samples for each chunk kept. 1600 is
            // exactly five frames, so no padding adds to it.
            auto decoded = recording::compress::decode_opus(dir / "meeting.opus");
            ASSERT_TRUE(decoded) << decoded.error().message();
            // Both chunks when only a processed file's path leads out, else chunk 2 alone.
            EXPECT_EQ(decoded->samples.size(), 2u * 1600u * (field < 2 ? 1u : 2u));
        }
    }
}

// Links planted under every temporary name this process could pick, each to the same outside file:
// the build's clean-up removes the links themselves (never what they lead to) and the archive is a
// file of its own.
TEST(OpusArchive, PlantedTemporaryNamesLeaveTheirTargetAlone) {
    TempDir outside, dir;
    const fs::path target = outside.write("precious.txt", "keep");
    write(dir.path(), "chunks/0001/mic.wav", tone(1600, 440, 3000));
    write(dir.path(), "chunks/0001/system.wav", tone(1600, 660, 3000));
    // The number in a temporary's name comes from a counter that earlier tests in this process may
    // have moved on, so a long run of names is taken instead of guessing the next one.
    constexpr std::size_t kNames = 256;
    for (std::uint64_t n = 0; n < kNames; ++n) fs::create_symlink(target, recording::compress::archive_temp_path(dir.path(), n));
    testing_support::LogLines log;
    ASSERT_TRUE(recording::compress::encode_meeting_opus(dir.path(), std::vector{chunk(1)}, 24));
    EXPECT_EQ(log.matching("is a link under a temporary's name; removed, not followed").size(), kNames);
    EXPECT_EQ(testing_support::read_file(target), "keep");
    // symlink_status does not follow links, so an archive that was itself a link to a regular file
    // would fail here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "meeting.opus")));
    EXPECT_EQ(files_in(dir.path()), 2u);  // chunks/ and meeting.opus
}

// A temporary name already taken by a build that is still running (its file open here) is never
// opened again: the build fails and the other file keeps its bytes.
TEST(OpusArchive, ATakenTemporaryNameIsNeverTruncated) {
    TempDir dir;
    write(dir.path(), "chunks/0001/mic.wav", tone(1600, 440, 3000));
    write(dir.path(), "chunks/0001/system.wav", tone(1600, 660, 3000));
    constexpr std::size_t kNames = 256;
    std::vector<std::FILE*> held;
    for (std::uint64_t n = 0; n < kNames; ++n) {
        const fs::path name = recording::compress::archive_temp_path(dir.path(), n);
        held.push_back(std::fopen(name.c_str(), "w+"));
        ASSERT_NE(held.back(), nullptr);
        std::fputs("another build", held.back());
        // The bytes must reach the file before the build runs, as the check below reads it by name
        // while this handle is still open.
        std::fflush(held.back());
    }
    EXPECT_FALSE(recording::compress::encode_meeting_opus(dir.path(), std::vector{chunk(1)}, 24));
    for (std::uint64_t n = 0; n < kNames; ++n)
        EXPECT_EQ(testing_support::read_file(recording::compress::archive_temp_path(dir.path(), n)), "another build") << n;
    // The handles stay open until the files are checked: once nobody holds them, the clean-up
    // would count them as stale.
    for (auto* f : held) std::fclose(f);
}

// The segment cache linked to an outside folder: its scans are neither read nor written there.
TEST(OpusArchive, ALinkedSegmentCacheIsNeitherReadNorWritten) {
    TempDir outside, dir;
    const std::string planted = "\"chunks/0001/mic.wav\" 1:2:3:4.5 1 16000 0 0 0\n";
    outside.write("scans.txt", planted);
    write(dir.path(), "chunks/0001/mic.wav", tone(1600, 440, 3000));
    write(dir.path(), "chunks/0001/system.wav", tone(1600, 660, 3000));
    fs::create_directory_symlink(outside.path(), dir / "archive_segments");
    ASSERT_TRUE(recording::compress::encode_meeting_opus(dir.path(), std::vector{chunk(1)}, 24));
    EXPECT_EQ(testing_support::read_file(outside / "scans.txt"), planted);
    // Only the planted file is there, so no segment or new scan was put beside it.
    EXPECT_EQ(files_in(outside.path()), 1u);
}

// The session folder exchanged for a link to an outside folder once the build has begun: the
// archive is written into the folder the build opened, and nothing appears outside.
TEST(OpusArchive, ASessionFolderExchangedForALinkDuringTheBuildKeepsTheArchiveInside) {
    TempDir outside, dir;
    const fs::path session = dir / "S", swapped = dir / "L";
    write(session, "chunks/0001/mic.wav", tone(1600, 440, 3000));
    write(session, "chunks/0001/system.wav", tone(1600, 660, 3000));
    fs::create_directory_symlink(outside.path(), swapped);
    // Keeps the exchange to one time: a second one would swap the two names back.
    bool exchanged = false;
    // The exchange waits for the first write to the temporary file, when the build has already
    // opened its folder. From then on the path S leads outside, so any later step that went by
    // path would land there.
    syncsafe::seam::Scoped swap([&](syncsafe::seam::Step step, const fs::path& path) {
        if (step == syncsafe::seam::Step::Write && path.filename().string().starts_with("meeting.opus.") && !exchanged)
            exchanged = ::renameat2(AT_FDCWD, session.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE) == 0;
        return 0;
    });
    ASSERT_TRUE(recording::compress::encode_meeting_opus(session, std::vector{chunk(1)}, 24));
    ASSERT_TRUE(exchanged);
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_TRUE(fs::is_regular_file(swapped / "meeting.opus"));  // the real folder, now under the other name
}

TEST(OpusDecode, MonoStreamsHeaderOnlyFilesAndErrors) {
    TempDir dir;
    // A mono Ogg Opus file from the reference encoder splits into two equal tracks.
    write(dir.path(), "mono.wav", tone(16000, 180, 5000));
    ASSERT_TRUE(tool_accepts("opusenc --quiet " + (dir / "mono.wav").string() + " " + (dir / "mono.opus").string()));
    auto mono = recording::compress::decode_opus(dir / "mono.opus");
    ASSERT_TRUE(mono) << mono.error().message();
    EXPECT_EQ(mono->channels, 1);
    auto split = recording::compress::split_channels(mono->channels, mono->samples);
    // A mono stream has one track to give, so the same samples serve as both mic and system.
    EXPECT_EQ(split.mic, split.system);
    EXPECT_GE(split.mic.size(), 16000u);

    // A file that ends right after its identification page holds no samples and is no error.
    write(dir.path(), "chunks/0001/mic.wav", tone(700, 440, 3000));
    write(dir.path(), "chunks/0001/system.wav", tone(700, 440, 3000));
    ASSERT_TRUE(recording::compress::encode_meeting_opus(dir.path(), std::vector{chunk(1)}, 24));
    const std::string full = testing_support::read_file(dir / "meeting.opus");
    // 28 bytes of page header with its one lacing value, then the 19 bytes of the identification
    // packet: the cut falls exactly on the page's end, so the file is short but not corrupt.
    const auto head_only = dir.write("head.opus", full.substr(0, 28 + 19));
    auto empty = recording::compress::decode_opus(head_only);
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->samples.empty());

    struct Case {
        std::string name, bytes, cause;
    };
    // The second case is really a WAV file under an .opus name, so the refusal comes from its
    // bytes: they hold no Ogg capture pattern.
    const std::vector<Case> cases = {
        {"empty.opus", "", "empty opus stream"},
        {"flac.opus", testing_support::read_file(dir / "mono.wav"), "ogg read: no capture pattern or a corrupt page"},
    };
    for (const auto& c : cases) {
        auto p = dir.write(c.name, c.bytes);
        auto got = recording::compress::decode_opus(p);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message(), "io error at " + p.string() + ": " + c.cause);
    }
    auto missing = recording::compress::decode_opus(dir / "none.opus");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "io error at " + (dir / "none.opus").string() + ": No such file or directory (os error 2)");

    // An Ogg stream of another codec.
    ASSERT_TRUE(tool_accepts("ffmpeg -v error -i " + (dir / "mono.wav").string() + " -c:a flac " + (dir / "x.oga").string()));
    // The Ogg pages themselves are valid here, so reading gets past the container and the refusal
    // rests on the codec inside.
    auto other = recording::compress::decode_opus(dir / "x.oga");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "io error at " + (dir / "x.oga").string() + ": not an Ogg-Opus stream");
}

}  // namespace
