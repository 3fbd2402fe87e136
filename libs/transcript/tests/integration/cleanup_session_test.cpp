// A generated two-chunk session through the clean-up stages in the order the finalize pass runs
// them: energy gate, cross-track de-duplication, Markdown.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

#include "records/manifest_store.hpp"
#include "support/chunk_fixture.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/dedup.hpp"
#include "transcript/energy_gate.hpp"
#include "transcript/markdown.hpp"

namespace {

using namespace chunk_fixture;
using records::TrackKind;

constexpr std::uint32_t kChunkMs = 300000;

// Tones (local voice, leaked far side) and noise (the far side) at set RMS levels.
struct Track {
    Signal signal{kChunkMs};
    std::uint32_t seed = 12345;
    Track& tone(std::uint32_t from_ms, std::uint32_t to_ms, double rms_dbfs, double hz) {
        const double a = 32767.0 * std::pow(10.0, rms_dbfs / 20.0) * std::numbers::sqrt2;
        for (std::size_t i = from_ms * 16; i < to_ms * 16; ++i)
            signal.samples[i] = static_cast<std::int16_t>(std::lround(a * std::sin(2 * std::numbers::pi * hz * i / kRate)));
        return *this;
    }
    Track& noise(std::uint32_t from_ms, std::uint32_t to_ms, double rms_dbfs) {
        // Uniform noise in [-a, a] has an RMS of a / sqrt(3).
        const double a = 32767.0 * std::pow(10.0, rms_dbfs / 20.0) * std::sqrt(3.0);
        for (std::size_t i = from_ms * 16; i < to_ms * 16; ++i) {
            seed = seed * 1664525u + 1013904223u;
            signal.samples[i] = static_cast<std::int16_t>(std::lround(a * (seed / 4294967296.0 * 2.0 - 1.0)));
        }
        return *this;
    }
};

records::Segment at(std::uint32_t start, std::uint32_t end, std::string text, std::optional<std::uint32_t> speaker = {}) {
    auto s = seg(start, end, std::move(text));
    s.speaker_id = speaker;
    return s;
}

// Local speech at -23 dBFS RMS (peak -20) in [10 s, 40 s) of each chunk; the far side as noise at
// -25 dBFS in [60 s, 120 s) with its residue on the mic at peak -50; mic copies of far-side lines
// at -42 (chunk 1) and -30 dBFS (chunk 2).
void write_session(const std::filesystem::path& dir) {
    for (std::uint32_t chunk : {1u, 2u}) {
        Track mic, sys;
        mic.tone(10000, 40000, -23, 220);
        sys.noise(60000, 120000, -25);
        mic.tone(60000, 120000, -53, 330);
        sys.noise(130000, 134000, -25);
        mic.tone(130300, 134300, chunk == 1 ? -42 : -30, 440);
        mic.tone(140000, 141000, -23, 220);
        mic.tone(200000, 203000, -50, 220);  // peak -47: a quiet mic line under the gate
        const std::string folder = fmt::format("chunks/{:04}/", chunk);
        mic.signal.write(dir / (folder + "mic.wav"));
        sys.signal.write(dir / (folder + "system.wav"));
    }
    records::SessionTranscript t;
    t.session_id = "fixture";
    t.provider = "local";
    t.model = "ggml-base.en.bin";
    t.transcribed_at_unix_seconds = 1700000600;
    t.chunks.push_back(
        {1,
         {track(TrackKind::mic, "chunks/0001/mic.wav",
                {at(12000, 18000, "Um, so, I think we should start with the budget."),
                 at(20000, 26000, "The numbers look fine to me."),
                 at(130300, 134300, "the budget review moves to next Thursday"), at(140000, 141000, "Yeah."),
                 at(200000, 203000, "so I was saying")}),
          track(TrackKind::system, "chunks/0001/system.wav",
                {at(60000, 66000, "Good morning everyone, thanks for joining.", 0),
                 at(66300, 72000, "thanks for joining. Let us look at the agenda.", 0),
                 at(130000, 134000, "The budget review moves to next Thursday.", 0)})}});
    t.chunks.push_back(
        {2,
         {track(TrackKind::mic, "chunks/0002/mic.wav",
                {at(15000, 20000, "I um, agree with the plan, uh, for Friday."),
                 at(130300, 134300, "we will send the draft tonight")}),
          track(TrackKind::system, "chunks/0002/system.wav",
                {at(62000, 70000, "Sounds good, we will review it.", 0),
                 at(130000, 134000, "We will send the draft tonight.", 0)})}});
    ASSERT_TRUE(syncsafe::write(dir / "transcript.json", *t.to_json_pretty()));
    records::SessionManifest m;
    m.session_id = "fixture";
    m.created_at_unix_seconds = 1700000000;
    for (std::uint32_t chunk : {1u, 2u}) {
        records::ChunkManifest c;
        c.index = chunk;
        c.started_at_unix_seconds = 1700000000 + (chunk - 1) * 300;
        c.mic_wav_relative = fmt::format("chunks/{:04}/mic.wav", chunk);
        c.system_wav_relative = fmt::format("chunks/{:04}/system.wav", chunk);
        m.chunks.push_back(c);
    }
    m.speaker_map.push_back({0, "Dana", {}, {}, {}, {}});
    ASSERT_TRUE(records::save_manifest(dir, m));
}

std::string golden() {
    std::ifstream in(std::filesystem::path(TAMSU_GOLDEN_DIR) / "cleanup_transcript.md", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CleanupSession, GateDedupAndMarkdownGiveTheGoldenTranscript) {
    testing_support::TempDir dir;
    write_session(dir.path());
    // TAMSU_KEEP_FIXTURE=<folder> keeps a copy of the generated session for the developer tool.
    if (const char* keep = std::getenv("TAMSU_KEEP_FIXTURE"))
        std::filesystem::copy(dir.path(), keep, std::filesystem::copy_options::recursive);

    auto t = records::SessionTranscript::deserialize(*syncsafe::read(dir / "transcript.json"));
    ASSERT_TRUE(t);
    const auto report = transcript::energy_gate::gate_session(*t, dir.path(), true);
    ASSERT_TRUE(report.levels.threshold_dbfs);
    EXPECT_NEAR(*report.levels.speech_dbfs, -20.0f, 0.05f);
    EXPECT_NEAR(*report.levels.threshold_dbfs, -44.0f, 0.05f);  // residue at peak -50, plus 6
    EXPECT_EQ(report.dropped, 1u);  // the quiet line at peak -47
    EXPECT_EQ(report.segments.size(), 7u);

    auto outcome = transcript::dedup::dedup_session(*t, dir.path(), transcript::dedup::DedupConfig{});
    ASSERT_TRUE(outcome) << outcome.error().message();
    // Dropped: the -42 dBFS copy and the acknowledgement; the -30 dBFS copy stays.
    EXPECT_EQ(outcome->dropped, 2u);
    EXPECT_EQ(outcome->kept, 9u);

    auto manifest = records::load_manifest(dir.path());
    ASSERT_TRUE(manifest);
    const std::string md =
        transcript::render_markdown(outcome->transcript, {{1, 0}, {2, 300000}}, records::speaker_name_map(*manifest));
    if (const char* out = std::getenv("TAMSU_WRITE_GOLDEN")) std::ofstream(out, std::ios::binary) << md;
    EXPECT_EQ(md, golden());
}

}  // namespace
