/*
 * Checks how finalizing changes a session's manifest: mark_finalized closes open chunks and
 * segments and stamps the finalize time, and probe_chunk_wavs fills in missing durations from the
 * header of a chunk's mic.wav. A Stored session starts with the same manifest in memory and on
 * disk, the call under test runs on its folder, and on_disk() reads the result back. WAV files are
 * faked as bare headers, because the length comes from the size the data chunk declares. Times are
 * offsets from kCreatedAt, so a derived end is a chunk's start plus its whole seconds.
 */
#include "recording/recorder/finalize_stamp.hpp"

#include <gtest/gtest.h>

#include "records/manifest_store.hpp"
#include "syncsafe/syncsafe.hpp"
#include "session_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace recording::recorder;
using session_test::kCreatedAt;
using Step = syncsafe::seam::Step;

// Far later than any chunk used with it, so an end taken from the clock cannot be mistaken for one
// derived from a duration.
constexpr std::int64_t kNow = kCreatedAt + 5000;
const Clock kClock = [] { return kNow; };

records::ChunkManifest chunk(std::uint32_t index, std::int64_t started, std::optional<std::int64_t> ended,
                             std::optional<std::uint64_t> duration) {
    records::ChunkManifest c;
    c.index = index;
    c.started_at_unix_seconds = started;
    c.ended_at_unix_seconds = ended;
    c.duration_seconds = duration;
    c.mic_wav_relative = chunk_relative(index, "mic.wav");
    c.system_wav_relative = chunk_relative(index, "system.wav");
    return c;
}

// A session whose manifest on disk (and in the folder) holds these chunks and segments.
struct Stored : session_test::Session {
    // An empty segments list keeps the segment the fixture already put in the manifest, and the
    // case without chunks depends on that open one. Storing comes last, so the file and
    // folder.manifest start out equal.
    Stored(std::vector<records::ChunkManifest> chunks, std::vector<records::RecordingSegment> segments = {}) {
        folder.manifest.chunks = std::move(chunks);
        if (!segments.empty()) folder.manifest.recording_segments = std::move(segments);
        store(folder.manifest);
    }
    records::SessionManifest on_disk() const { return *records::load_manifest(dir); }
};

TEST(MarkFinalized, ClosesEveryOpenEndTime) {
    // Chunk 1 keeps its end. Chunks 2 and 5 end at start plus duration, 300 + 120 = 420 and 600 +
    // 60 = 660. Chunks 3 and 4 have a zero or absent duration and no audio file to measure, so
    // they end at kNow.
    Stored s({chunk(1, kCreatedAt, kCreatedAt + 300, 300), chunk(2, kCreatedAt + 300, std::nullopt, 120),
              chunk(3, kCreatedAt + 420, std::nullopt, 0), chunk(4, kCreatedAt + 500, std::nullopt, std::nullopt),
              chunk(5, kCreatedAt + 600, std::nullopt, 60)},
             {{kCreatedAt, kCreatedAt + 100, 1, 1}, {kCreatedAt + 200, std::nullopt, 2, std::nullopt},
              {kCreatedAt + 400, std::nullopt, 3, std::nullopt}});
    ASSERT_TRUE(mark_finalized(s.folder, false, kClock));
    const auto m = s.on_disk();
    EXPECT_EQ(m.finalized_at_unix_seconds, kNow);
    EXPECT_FALSE(m.interrupted);
    std::vector<std::optional<std::int64_t>> ends;
    for (const auto& c : m.chunks) ends.push_back(c.ended_at_unix_seconds);
    EXPECT_EQ(ends, (std::vector<std::optional<std::int64_t>>{kCreatedAt + 300, kCreatedAt + 420, kNow, kNow,
                                                              kCreatedAt + 660}));
    // Both open segments end where the last chunk ends, at 660, not at the latest end of all,
    // which is the kNow of chunks 3 and 4. They also take that chunk's index 5 and the interrupted
    // mark, while the segment already closed is left alone.
    EXPECT_EQ(m.recording_segments,
              (std::vector<records::RecordingSegment>{{kCreatedAt, kCreatedAt + 100, 1, 1},
                                                      {kCreatedAt + 200, kCreatedAt + 660, 2, 5, true},
                                                      {kCreatedAt + 400, kCreatedAt + 660, 3, 5, true}}));
    EXPECT_EQ(s.folder.manifest, m);
}

TEST(MarkFinalized, WithoutChunksOpenSegmentsStopNowWithNoLastIndex) {
    Stored s({});
    ASSERT_TRUE(mark_finalized(s.folder, true, kClock));
    const auto m = s.on_disk();
    EXPECT_TRUE(m.interrupted);
    // The segment comes from the fixture. With no chunk to give an end or an index, it stops at
    // kNow and its last index stays empty instead of becoming 0.
    EXPECT_EQ(m.recording_segments,
              (std::vector<records::RecordingSegment>{{kCreatedAt, kNow, 1, std::nullopt, true}}));
}

TEST(MarkFinalized, RepeatingItChangesOnlyTheInterruptedFlag) {
    Stored s({chunk(1, kCreatedAt, std::nullopt, std::nullopt)});
    ASSERT_TRUE(mark_finalized(s.folder, true, kClock));
    const auto first = s.on_disk();

    ASSERT_TRUE(mark_finalized(s.folder, false, [] { return kNow + 999; }));
    auto second = s.on_disk();
    EXPECT_FALSE(second.interrupted);
    // Undoing the one allowed difference lets a comparison of whole manifests show that no other
    // field moved, although the second clock was 999 seconds later.
    second.interrupted = true;
    EXPECT_EQ(second, first);  // the finalize time and the end times stay

    // Counting starts after the first two calls, so the numbers belong to the third. The flag is
    // already false, so that call reads the manifest once and writes no temporary file.
    session_test::StoreSteps steps;
    ASSERT_TRUE(mark_finalized(s.folder, false, [] { return kNow + 2000; }));
    EXPECT_EQ(steps.count(Step::Read, "manifest.json"), 1);
    EXPECT_EQ(steps.count(Step::Write, "manifest.json.tmp"), 0);
}

// The header of a WAV file whose chunks are given as (id, body); the data chunk's declared length may
// differ from its body, which is never written.
std::string riff(const std::vector<std::pair<std::string, std::string>>& chunks) {
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    std::string body = "WAVE";
    // No length is added here: each body must begin with its own 32-bit size, as those from
    // fmt_chunk and data_len do.
    for (const auto& [id, data] : chunks) body += id + data;
    // The RIFF size counts WAVE and the bytes really present, which is 36 for mono16 whatever
    // length its data chunk declares.
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}
std::string fmt_chunk(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    auto le = [](std::uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
        return s;
    };
    // Bytes in one frame: 1 channel of 16 bits gives 2, and 2 channels give 4. A declared data
    // length has to be a multiple of this to be accepted.
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    return le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2);
}
std::string data_len(std::uint32_t declared) {
    return {static_cast<char>(declared), static_cast<char>(declared >> 8), static_cast<char>(declared >> 16),
            static_cast<char>(declared >> 24)};
}
std::string mono16(std::uint32_t declared) { return riff({{"fmt ", fmt_chunk(1, 16000, 16)}, {"data", data_len(declared)}}); }

// A recorder that died leaves its last chunk open: its end, length and counts come from its files, not
// from the time finalize runs, and the segment it was in is marked interrupted.
TEST(MarkFinalized, AChunkLeftOpenTakesItsLengthFromItsAudio) {
    Stored s({chunk(1, kCreatedAt, kCreatedAt + 10, 10), chunk(2, kCreatedAt + 10, std::nullopt, std::nullopt)},
             {{kCreatedAt, std::nullopt, 1, std::nullopt}});
    // 72,960 bytes are 36,480 frames of 2 bytes, and the 2.28 s are cut to 2 whole seconds. The
    // chunk's end becomes 10 + 2 = 12 although the clock says 5000, while the sample counts keep
    // the exact frames.
    s.tmp.write("sessions/s1/chunks/0002/mic.wav", mono16(2 * 36'480));      // 2.28 s
    s.tmp.write("sessions/s1/chunks/0002/system.wav", mono16(2 * 36'200));
    ASSERT_TRUE(mark_finalized(s.folder, false, kClock));
    const auto m = s.on_disk();
    const auto& last = m.chunks.at(1);
    EXPECT_EQ(last.ended_at_unix_seconds, kCreatedAt + 12);
    EXPECT_EQ(last.duration_seconds, 2u);
    EXPECT_EQ(last.mic_samples, 36'480u);
    EXPECT_EQ(last.system_samples, 36'200u);
    EXPECT_EQ(m.recording_segments,
              (std::vector<records::RecordingSegment>{{kCreatedAt, kCreatedAt + 12, 1, 2, true}}));
    EXPECT_FALSE(m.interrupted);  // the session is finalized; its segment says the recording died

    // The mark is written only where it holds, and read back as written.
    const std::string text = *syncsafe::read_to_string(s.dir / "manifest.json");
    EXPECT_EQ(text.find("\"interrupted\": false"), text.rfind("\"interrupted\": false"));  // the session's own key only
    EXPECT_NE(text.find("\"interrupted\": true"), std::string::npos);
}

TEST(ProbeChunkWavs, DurationComesFromTheDeclaredDataLength) {
    Stored s({chunk(1, 1'700'000'000, std::nullopt, std::nullopt), chunk(2, kCreatedAt + 300, kCreatedAt + 310, std::nullopt),
              chunk(3, kCreatedAt + 400, std::nullopt, std::nullopt)});
    // 9,600,000 bytes / 2 per frame / 16,000 frames a second = 300 s, though the file itself is
    // only 44 bytes long.
    s.tmp.write("sessions/s1/chunks/0001/mic.wav", mono16(9'600'000));
    // An unknown chunk before fmt is skipped; 15,999 frames are less than a second.
    s.tmp.write("sessions/s1/chunks/0002/mic.wav",
                riff({{"LIST", data_len(4) + "abcd"}, {"fmt ", fmt_chunk(1, 16000, 16)}, {"data", data_len(31'998)}}));
    // Zero declared bytes is a valid, empty recording: the duration is stored as 0 and the end
    // falls on the start.
    s.tmp.write("sessions/s1/chunks/0003/mic.wav", mono16(0));
    ASSERT_TRUE(probe_chunk_wavs(s.folder));
    const auto m = s.on_disk();
    EXPECT_EQ(m.chunks[0].duration_seconds, 300u);
    EXPECT_EQ(m.chunks[0].ended_at_unix_seconds, 1'700'000'300);
    EXPECT_EQ(m.chunks[1].duration_seconds, 0u);
    EXPECT_EQ(m.chunks[1].ended_at_unix_seconds, kCreatedAt + 310);  // an end already there stays
    EXPECT_EQ(m.chunks[2].duration_seconds, 0u);
    EXPECT_EQ(m.chunks[2].ended_at_unix_seconds, kCreatedAt + 400);
    EXPECT_EQ(s.folder.manifest, m);
}

TEST(ProbeChunkWavs, ASampleRateOfZeroCountsFrames) {
    Stored s({chunk(1, kCreatedAt, std::nullopt, std::nullopt)});
    // The divisor is the manifest's rate, not the 16,000 in the file's header. With a rate of zero
    // nothing can be divided by it, so 400 bytes / 4 per stereo frame = 100 frames stand as the
    // duration.
    s.folder.manifest.sample_rate = 0;
    s.store(s.folder.manifest);
    s.tmp.write("sessions/s1/chunks/0001/mic.wav", riff({{"fmt ", fmt_chunk(2, 16000, 16)}, {"data", data_len(400)}}));
    ASSERT_TRUE(probe_chunk_wavs(s.folder));
    EXPECT_EQ(s.on_disk().chunks[0].duration_seconds, 100u);
}

TEST(ProbeChunkWavs, ChunksWithADurationAreNotOpenedAndTheManifestIsNotReRead) {
    Stored s({chunk(1, kCreatedAt, std::nullopt, 300)});  // its mic.wav does not even exist
    session_test::StoreSteps steps;
    ASSERT_TRUE(probe_chunk_wavs(s.folder));
    EXPECT_EQ(steps.count(Step::Read, "manifest.json"), 0);
}

// Any bad chunk fails the whole probe: nothing is written, even for the good chunk before it.
TEST(ProbeChunkWavs, ABrokenHeaderWritesNothing) {
    const std::string prefix = "wav_io (wav) error: ";
    // Chunk 2 gets each of these in turn. The odd length splits a 2-byte sample, and 6 bytes are
    // three samples but one and a half stereo frames. The next three spoil the chunk order, the
    // channel count and the leading tag, and nullopt stands for a file that does not exist.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {mono16(9'600'001), "ill-formed WAVE file: data length is not a multiple of the sample size"},
        {riff({{"fmt ", fmt_chunk(2, 16000, 16)}, {"data", data_len(6)}}),
         "ill-formed WAVE file: data length is not a whole number of frames"},
        {riff({{"data", data_len(0)}, {"fmt ", fmt_chunk(1, 16000, 16)}}), "ill-formed WAVE file: data chunk before fmt chunk"},
        {riff({{"fmt ", fmt_chunk(0, 16000, 16)}, {"data", data_len(0)}}), "ill-formed WAVE file: zero channels"},
        {"RIFX" + mono16(0).substr(4), "ill-formed WAVE file: no RIFF tag found"},
        {std::nullopt, "No such file or directory (os error 2)"},
    };
    for (const auto& [bad, error] : cases) {
        Stored s({chunk(1, kCreatedAt, std::nullopt, std::nullopt), chunk(2, kCreatedAt + 300, std::nullopt, std::nullopt)});
        s.tmp.write("sessions/s1/chunks/0001/mic.wav", mono16(9'600'000));
        if (bad) s.tmp.write("sessions/s1/chunks/0002/mic.wav", *bad);
        // Both copies are captured before the call, because the failure on chunk 2 must also keep
        // the 300 s of chunk 1 out of the file and out of memory.
        const auto bytes = s.manifest_bytes();
        const auto loaded = s.folder.manifest;
        auto got = probe_chunk_wavs(s.folder);
        ASSERT_FALSE(got) << error;
        EXPECT_EQ(got.error().message(), prefix + error);
        EXPECT_EQ(s.manifest_bytes(), bytes) << error;
        EXPECT_EQ(s.folder.manifest, loaded) << error;
    }
}

// A recorder that died before a chunk's first frame leaves its mic.wav empty or cut inside the
// header: that chunk is empty, and the others are probed as usual.
TEST(ProbeChunkWavs, AFileEndingInsideItsHeaderIsAnEmptyChunk) {
    // A full header is 44 bytes. The cuts leave nothing, 30 bytes, which end inside the fmt body,
    // and 43, which lose only the top byte of the data length. That byte is zero for 9,600,000, so
    // the three that remain would still spell 300 s if a short field were accepted; the chunk must
    // count as empty.
    for (const std::string& cut : {std::string(), mono16(0).substr(0, 30), mono16(9'600'000).substr(0, 43)}) {
        Stored s({chunk(1, kCreatedAt, std::nullopt, std::nullopt), chunk(2, kCreatedAt + 300, std::nullopt, std::nullopt)});
        s.tmp.write("sessions/s1/chunks/0001/mic.wav", mono16(9'600'000));
        s.tmp.write("sessions/s1/chunks/0002/mic.wav", cut);
        session_test::LogCapture log;
        ASSERT_TRUE(probe_chunk_wavs(s.folder)) << cut.size();
        const auto m = s.on_disk();
        EXPECT_EQ(m.chunks[0].duration_seconds, 300u);
        EXPECT_EQ(m.chunks[1].duration_seconds, 0u);
        EXPECT_EQ(m.chunks[1].ended_at_unix_seconds, kCreatedAt + 300);
        // Fatal on failure, since the next checks index the first entry. A single line also means
        // the good chunk logged nothing.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].first, logging::Level::Warn);
        EXPECT_TRUE(log.lines[0].second.starts_with("chunk 2: " + (s.dir / "chunks/0002/mic.wav").string() +
                                                    " ends inside its WAV header"))
            << log.lines[0].second;
    }
}

// chunks/0001 -> a folder outside the session: the probe does not read through it.
TEST(ProbeChunkWavs, ALinkOutOfTheSessionIsNotFollowed) {
    Stored s({chunk(1, kCreatedAt, std::nullopt, std::nullopt)});
    // A valid file of one second, so only the refusal of its path can make the probe fail.
    s.tmp.write("elsewhere/mic.wav", mono16(32'000));
    fs::create_directories(s.dir / "chunks");
    // The relative path chunks/0001/mic.wav has no ".." in it, so the escape shows only once links
    // are resolved.
    fs::create_directory_symlink(s.tmp / "elsewhere", s.dir / "chunks/0001");
    auto got = probe_chunk_wavs(s.folder);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "io error at " + s.dir.string() + ": chunk path outside the session folder: chunks/0001/mic.wav");
}

TEST(ProbeChunkWavs, APathOutsideTheSessionIsNotOpened) {
    Stored s({chunk(1, kCreatedAt, std::nullopt, std::nullopt)});
    // Changed in memory only: the error has to name this path, which shows that the probe works
    // from the folder's manifest and not from the file. It leads from sessions/s1 to the
    // outside.wav written next, which is valid, so simply opening it would succeed.
    s.folder.manifest.chunks[0].mic_wav_relative = "../../outside.wav";
    s.tmp.write("outside.wav", mono16(32'000));
    auto got = probe_chunk_wavs(s.folder);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "io error at " + s.dir.string() + ": chunk path outside the session folder: ../../outside.wav");
}

}  // namespace
