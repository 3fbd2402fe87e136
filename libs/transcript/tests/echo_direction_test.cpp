/*
 * Checks how the audio of a session tells whether a sound reached the mic or the system track
 * first, together with the helpers around that decision. The offset between two tracks is tested
 * on plain numbers. The verdicts and the echo share run on generated WAV files in which both
 * tracks carry the same noise, one shifted against the other, so the right answer is known
 * beforehand. DirectionCache also has its decode count checked, which shows when a chunk was read
 * again and when it came from the cache. The last tests cover the silence floor and the text of a
 * read error.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "support/chunk_fixture.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/echo_direction.hpp"
#include "transcript/error.hpp"
#include "wav/wav_io.hpp"

namespace {

using namespace chunk_fixture;
using namespace transcript::echo_direction;

TEST(CaptureStampOffset, Rows) {
    constexpr std::uint32_t r = 16000;
    auto chunk = [](std::uint64_t mic_ns, std::uint64_t sys_ns, std::uint64_t mic_n, std::uint64_t sys_n) {
        ChunkOffset c;
        c.mic_host_ns = mic_ns;
        c.system_host_ns = sys_ns;
        c.mic_samples = mic_n;
        c.system_samples = sys_n;
        return c;
    };
    struct Row {
        const char* name;
        ChunkOffset c;
        // The lengths of the files, in samples. They may exceed the captured counts in c, and the
        // surplus enters the result.
        std::uint64_t mic_len, sys_len;
        // In samples, signed: positive when the mic stamp is the later one.
        std::int64_t want;
    };
    const std::uint64_t five_min = 300ull * r;
    // With lengths 0.5 s apart their difference is the answer, and the stamps, 9 s apart, are not
    // used. At 40 s the stamps decide: 3 s - 1 s = 2 s, or 32000 samples. Samples beyond the
    // captured count are subtracted for the mic and added for the system: -50 s + 40 s = -10 s.
    // The result is 0 for a missing or zero stamp, for the 35 s and 150 s rows, and where the
    // difference of 3900 samples exceeds a track of 100.
    for (const auto& row : std::vector<Row>{
             {"0.5 s apart: the length difference", chunk(1, 1 + 9'000'000'000, five_min, five_min), five_min, five_min + 8000, 8000},
             {"40 s apart, stamps say 2 s", chunk(3'000'000'000, 1'000'000'000, five_min, five_min + 40 * r), five_min, five_min + 40 * r, 2 * r},
             {"40 s apart, stamps say 35 s", chunk(36'000'000'000, 1'000'000'000, five_min, five_min), five_min, five_min + 40 * r, 0},
             {"150 s apart, stamps agree", chunk(151'000'000'000, 1'000'000'000, five_min, five_min), five_min, five_min + 150 * r, 0},
             {"a missing stamp", ChunkOffset{}, five_min, five_min + 8000, 0},
             {"a zero stamp", chunk(0, 5, five_min, five_min), five_min, five_min + 8000, 0},
             {"not below the shorter length", chunk(1, 1, 100, 100), 100, 4000, 0},
             // Leading silence beyond the captured count shifts the stamp answer.
             {"stamp with extra samples", chunk(1'000'000'000, 1'000'000'000, five_min - 50 * r, five_min), five_min,
              five_min + 40 * r, -50 * static_cast<std::int64_t>(r) + 40 * r},
             // The stamp product needs more than 64 bits.
             {"huge stamps", chunk(18'000'000'000'000'000'000ull, 18'000'000'000'000'000'000ull - 2'000'000'000ull, five_min, five_min + 40 * r),
              five_min, five_min + 40 * r, 2 * r},
         })
        EXPECT_EQ(capture_stamp_offset(row.c, row.mic_len, row.sys_len, r), row.want) << row.name;
}

// Broadband noise on the mic and the same noise delayed on the system track (or the reverse).
struct EchoSession {
    testing_support::TempDir dir;
    std::vector<ChunkOffset> chunks;
    EchoSession(std::int32_t system_delay_ms, std::uint32_t ms = 30000, std::uint32_t count = 1) {
        std::uint32_t seed = 99;
        // The spare second leaves room to read the noise earlier or later than the track itself.
        Signal source(ms + 1000);
        for (auto& s : source.samples) {
            // Unsigned arithmetic wraps modulo 2^32 and the seed is fixed, so each run gets the
            // same noise.
            seed = seed * 1664525u + 1013904223u;
            // The top 16 bits divided by 4 give 0 to 16383, so samples lie between -8192 and 8191,
            // well clear of clipping.
            s = static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 16) / 4 - 8192);
        }
        auto shifted = [&](std::int32_t delay_ms) {
            Signal out(ms);
            const std::int64_t d = std::int64_t{delay_ms} * 16;
            for (std::size_t i = 0; i < out.samples.size(); ++i) {
                // The 8000 samples are 500 ms, half of the spare second, so delays from -500 to
                // 500 ms stay inside the source. For 160 ms, d is 2560 and output sample 0 reads
                // source sample 5440.
                const std::int64_t j = static_cast<std::int64_t>(i) - d + 8000;
                out.samples[i] = source.samples[static_cast<std::size_t>(j)];
            }
            return out;
        };
        for (std::uint32_t c = 1; c <= count; ++c) {
            const std::string folder = fmt::format("chunks/{:04}/", c);
            shifted(0).write(dir / (folder + "mic.wav"));
            // A positive delay puts the same noise later on the system track, which makes the mic
            // first.
            shifted(system_delay_ms).write(dir / (folder + "system.wav"));
            // Stamps and sample counts keep their defaults. Both files have the same length, so
            // the shift in the noise is the only difference between the tracks.
            ChunkOffset off;
            off.mic_path = folder + "mic.wav";
            off.system_path = folder + "system.wav";
            off.chunk_index = c;
            // Chunks lie end to end: with 10000 ms each, chunk 3 starts at 20000.
            off.start_offset_ms = (c - 1) * ms;
            chunks.push_back(off);
        }
    }
};

transcript::LiveLine line(std::uint32_t start, std::uint32_t end, bool system) { return {"x", start, end, system}; }

TEST(DirectionJudge, VerdictFollowsTheDelay) {
    struct Case {
        std::int32_t delay_ms;
        PairVerdict want;
    };
    // A shift of 160 ms is decided by its sign, while 15 ms is too small to call in either
    // direction.
    for (const auto& c : std::vector<Case>{{160, PairVerdict::MicFirst}, {-160, PairVerdict::SystemFirst}, {15, PairVerdict::Undecided},
                                           {-15, PairVerdict::Undecided}}) {
        EchoSession s(c.delay_ms);
        DirectionCache judge(s.dir.path(), s.chunks);
        // The mic line starts 100 ms before the system line in each row, yet -160 must give
        // SystemFirst: the audio decides, not the line times.
        EXPECT_EQ(judge.judge_pair(line(5000, 9000, false), line(5100, 9100, true)), c.want) << c.delay_ms;
    }
}

TEST(DirectionJudge, ChunkChoiceCacheAndUnavailableAudio) {
    EchoSession s(160, 10000, 6);
    // Without chunks there is no audio to compare, which gives Undecided and not an error.
    DirectionCache none(s.dir.path(), {});
    EXPECT_EQ(none.judge_pair(line(0, 1000, false), line(0, 1000, true)), PairVerdict::Undecided);

    std::filesystem::remove(s.dir / "chunks/0002/mic.wav");
    s.chunks[2].system_path = "../escape.wav";
    s.chunks.push_back(s.chunks[0]);  // chunk 7 plays chunk 1's files again
    s.chunks.back().chunk_index = 7;
    s.chunks.back().start_offset_ms = 60000;
    DirectionCache judge(s.dir.path(), s.chunks);
    // A pair starting exactly at chunk 2's start belongs to chunk 2, whose mic file is missing.
    EXPECT_EQ(judge.judge_pair(line(10000, 12000, false), line(10000, 12000, true)), PairVerdict::Undecided);
    // Chunk 2 again. The failed read is remembered, so this call adds nothing to the decode count.
    EXPECT_EQ(judge.judge_pair(line(11000, 13000, false), line(11000, 13000, true)), PairVerdict::Undecided);
    EXPECT_EQ(judge.judge_pair(line(20500, 23000, false), line(20500, 23000, true)), PairVerdict::Undecided);
    EXPECT_EQ(judge.decodes(), 2u);  // each unavailable chunk read once
    // Chunks 1, 4, 5 and 6 fill the four places; chunk 1 again is still cached.
    for (std::uint32_t c : {1u, 4u, 5u, 6u, 1u})
        EXPECT_EQ(judge.judge_pair(line((c - 1) * 10000 + 1000, (c - 1) * 10000 + 4000, false),
                                   line((c - 1) * 10000 + 1000, (c - 1) * 10000 + 4000, true)),
                  PairVerdict::MicFirst)
            << c;
    // The two failed reads plus one decode each for chunks 1, 4, 5 and 6.
    EXPECT_EQ(judge.decodes(), 6u);
    // Chunk 4 is now the least recently used of {1, 6, 5, 4}; bringing in a fifth evicts it.
    EXPECT_EQ(judge.judge_pair(line(61000, 64000, false), line(61000, 64000, true)), PairVerdict::MicFirst);
    EXPECT_EQ(judge.judge_pair(line(31000, 34000, false), line(31000, 34000, true)), PairVerdict::MicFirst);
    // Chunk 7 made it 7 and reading chunk 4 again makes it 8. If the oldest entry were evicted
    // regardless of use, chunk 1 would have gone, chunk 4 would still be cached and the count
    // would be 7.
    EXPECT_EQ(judge.decodes(), 8u);
    EXPECT_EQ(judge.judge_pair(line(1000, 4000, false), line(1000, 4000, true)), PairVerdict::MicFirst);
    EXPECT_EQ(judge.decodes(), 8u);
}

TEST(EchoEvidence, WindowsAndHits) {
    // A 50 s chunk: common / 12 is under 6 s, so windows start every 6 s: 8 of them.
    EchoSession s(160, 50000);
    auto e = echo_evidence(s.dir.path(), s.chunks, 12);
    EXPECT_EQ(e.windows, 8.0f);
    EXPECT_EQ(e.fraction, 1.0f);
    // A quiet mic window is not counted.
    auto mic = *wav::read_wav_i16(s.dir / "chunks/0001/mic.wav");
    // Covers the first 6 s, which is exactly the first window, so 7 of the 8 remain.
    for (std::size_t i = 0; i < 6u * kRate; ++i) mic.samples[i] = static_cast<std::int16_t>((i % 2) ? 65 : -65);  // rms 0.002
    ASSERT_TRUE(wav::write_wav_i16(s.dir / "chunks/0001/mic.wav", mic.samples, kRate));
    e = echo_evidence(s.dir.path(), s.chunks, 12);
    EXPECT_EQ(e.windows, 7.0f);
    // Unreadable chunks are skipped; no window, fraction 0.
    s.chunks[0].mic_path = "chunks/none.wav";
    e = echo_evidence(s.dir.path(), s.chunks, 12);
    EXPECT_EQ(e.windows, 0.0f);
    EXPECT_EQ(e.fraction, 0.0f);
}

TEST(Silence, FloorLiesAHairBelowMinus65Dbfs) {
    testing_support::TempDir dir;
    struct Case {
        std::vector<std::int16_t> samples;
        bool silent;
    };
    // Every sample in a file is the same, so its level follows directly: 18 is about -65.2 dBFS
    // and 20 about -64.3. A file without samples counts as silent.
    const std::vector<Case> cases = {{std::vector<std::int16_t>(1600, 0), true},
                                     {{}, true},
                                     {std::vector<std::int16_t>(1600, 20), false},
                                     {std::vector<std::int16_t>(1600, 18), true}};
    int i = 0;
    for (const auto& c : cases) {
        auto p = dir / ("s" + std::to_string(i++) + ".wav");
        ASSERT_TRUE(wav::write_wav_i16(p, c.samples, 16000));
        EXPECT_EQ(*is_silent_wav(p), c.silent) << i;
    }
    // Tests that there is no answer at all: a missing file is an error, not a silent or a loud
    // one.
    EXPECT_FALSE(is_silent_wav(dir / "none.wav"));
}

TEST(WavErrorAt, IsAnIoErrorAtTheFileWithTheReadersText) {
    testing_support::TempDir dir;
    auto got = wav::read_wav_i16(dir / "none.wav");
    ASSERT_FALSE(got);
    EXPECT_EQ(transcript::wav_error_at(got.error()).message(),
              "io error at " + (dir / "none.wav").string() + ": No such file or directory (os error 2)");
}

}  // namespace
