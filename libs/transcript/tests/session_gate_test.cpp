/*
 * Checks the energy gate from its level arithmetic up to whole sessions on disk. One-second
 * windows of a chunk's mic and system audio are sorted into speech and residue levels, percentiles
 * of these give a threshold, and mic segments whose peak lies below it are dropped. The first two
 * tests pass in numbers and signals directly; the others write WAV files into a temporary
 * directory and run gate_session on a transcript that points at them, so paths and segment times
 * must agree with the audio.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/chunk_fixture.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/energy_gate.hpp"

namespace {

using namespace chunk_fixture;
using namespace transcript::energy_gate;
using records::TrackKind;

TEST(DeriveLevels, PercentilesAndThreshold) {
    struct Case {
        const char* name;
        std::vector<float> speech;
        std::vector<float> residue;
        std::optional<float> speech_dbfs, residue_dbfs, threshold;
    };
    // Nine windows give no level and ten do, so the two lists stand on either side of the minimum.
    std::vector<float> nine{-30, -29, -28, -27, -26, -25, -24, -23, -22};
    std::vector<float> ten{-30, -29, -28, -27, -26, -25, -24, -23, -22, -21};
    // The threshold is the residue level plus 6 dB, held between -60 and -20: -45 gives -39, -76
    // gives -70 and is raised, -21 gives -15 and is lowered. The two levels must also lie far
    // enough apart: 13 dB (-20 and -33) yields no threshold, 18 dB (-3 and -21) does.
    const std::vector<Case> cases{
        {"nine speech windows", nine, {}, {}, {}, {}},
        // round(9 × 0.75) = 7: the eighth smallest.
        {"ten speech windows", ten, {}, -23.0f, {}, {}},
        {"the worked example", std::vector<float>(10, -20), std::vector<float>(10, -45), -20.0f, -45.0f, -39.0f},
        {"residue too loud", std::vector<float>(10, -20), std::vector<float>(10, -33), -20.0f, -33.0f, {}},
        {"raised to -60", std::vector<float>(10, -20), std::vector<float>(10, -76), -20.0f, -76.0f, -60.0f},
        {"lowered to -20", std::vector<float>(10, -3), std::vector<float>(10, -21), -3.0f, -21.0f, -20.0f},
        // Only 9 residue windows lie under the cutoff of -30: the loud ones count for p20 but not the threshold.
        {"nine under the cutoff", std::vector<float>(10, -20),
         {-45, -45, -45, -45, -45, -45, -45, -45, -45, -25}, -20.0f, -45.0f, {}},
    };
    for (const auto& c : cases) {
        const auto l = derive_levels(c.speech, c.residue);
        EXPECT_EQ(l.speech_dbfs, c.speech_dbfs) << c.name;
        EXPECT_EQ(l.residue_dbfs, c.residue_dbfs) << c.name;
        EXPECT_EQ(l.threshold_dbfs, c.threshold) << c.name;
        EXPECT_EQ(l.speech_windows, c.speech.size());
        EXPECT_EQ(l.residue_windows, c.residue.size());
    }
    // 10 values: p20 index is round(9 × 0.2) = round(1.8) = 2; 5 values would be round(4 × 0.2) = 1 (unused).
    EXPECT_EQ(*derive_levels({}, ten).residue_dbfs, -28.0f);
}

TEST(WindowLevels, SystemActivityAndSpeechBounds) {
    // Eight seconds: mic peaks per second; the system is quiet except where a level is painted.
    Signal mic(8500), system(8500);
    mic.constant(0, 1000, amplitude(-20));     // quiet system: speech
    mic.constant(1000, 2000, 33);              // -59.9 dBFS: speech
    mic.constant(2000, 3000, 32);              // -60.2 dBFS: discarded
    mic.constant(3000, 4000, 1);               // residue whatever its level
    system.square(3000, 4000, 104);            // -49.97 dBFS: active
    mic.constant(4000, 5000, amplitude(-25));  // system at -50.05: quiet, so speech
    system.square(4000, 5000, 103);
    // 5..8 s silent on both: discarded; the trailing half second is not a window.
    mic.constant(8000, 8500, amplitude(-10));
    const auto w = chunk_window_levels(mic.decoded(), system.decoded());
    // Seconds 0, 1 and 4 remain as speech. The loud half second at the end would add a fourth
    // level if partial windows counted.
    ASSERT_EQ(w.speech.size(), 3u);
    EXPECT_NEAR(w.speech[0], -20.0f, 0.01f);
    EXPECT_NEAR(w.speech[1], -59.94f, 0.01f);
    EXPECT_NEAR(w.speech[2], -25.0f, 0.01f);
    ASSERT_EQ(w.residue.size(), 1u);
    EXPECT_EQ(w.residue[0], peak_level(std::vector<std::int16_t>{1}));
    // Recordings under a second give nothing.
    EXPECT_TRUE(chunk_window_levels(Signal(999).decoded(), Signal(5000).decoded()).speech.empty());
}

constexpr std::int16_t kResidue = 184;  // -45.01 dBFS

// The smallest amplitude whose peak level reaches the threshold the residue gives.
std::int16_t first_amplitude_at_or_above(float threshold) {
    // Counting up from 1 finds the smallest match because the peak level rises with the amplitude.
    // The threshold must be reachable by a 16-bit sample, or the loop has no valid end.
    std::int16_t a = 1;
    while (peak_level(std::vector<std::int16_t>{a}) < threshold) ++a;
    return a;
}

struct GateSession {
    testing_support::TempDir dir;
    records::SessionTranscript transcript;
    std::int16_t at_threshold = 0;

    // Chunk 1: ten speech seconds at -20, ten residue seconds at about -45 (system talking), then
    // mic segments at -41, just under the threshold, at its first amplitude, and past the end.
    GateSession() {
        const std::int16_t residue = kResidue;
        // 6 dB above 184 is about 184 × 1.995 = 367.1, so the first amplitude that reaches the
        // threshold is 368, and 367 serves as the one just under it.
        at_threshold = first_amplitude_at_or_above(peak_level(std::vector<std::int16_t>{kResidue}) + 6.0f);
        Signal mic(30000), system(30000);
        mic.constant(0, 10000, amplitude(-20));
        mic.constant(10000, 20000, residue);
        system.square(10000, 20000, amplitude(-20));
        // The system is silent from here on, so these three mic seconds also count as speech
        // windows. With 13 levels the 75th percentile falls on index round(12 × 0.75) = 9, past
        // the three quiet ones, and the speech level stays at -20.
        mic.constant(21000, 22000, amplitude(-41));
        mic.constant(23000, 24000, at_threshold);
        mic.constant(25000, 26000, static_cast<std::int16_t>(at_threshold - 1));
        mic.write(dir / "chunks/0001/mic.wav");
        system.write(dir / "chunks/0001/system.wav");
        // The tests below address the tracks by this order: system, mic, mic_aec. The last one
        // holds a segment over the same quiet second, which would be dropped if that track were
        // gated too.
        transcript.chunks.push_back(
            {1,
             {track(TrackKind::system, "chunks/0001/system.wav", {seg(10000, 11000, "far side")}),
              track(TrackKind::mic, "chunks/0001/mic.wav",
                    {seg(21000, 22000, "quiet"), seg(23000, 24000, "at threshold"), seg(25000, 26000, "just under"),
                     seg(40000, 41000, "past the end")}),
              track(TrackKind::mic_aec, "chunks/0001/mic.wav", {seg(21000, 22000, "second mic track")})}});
    }
};

TEST(GateSession, DropsSegmentsUnderTheThreshold) {
    GateSession s;
    const auto report = gate_session(s.transcript, s.dir.path(), true);
    ASSERT_TRUE(report.levels.threshold_dbfs);
    EXPECT_EQ(*report.levels.speech_dbfs, peak_level(std::vector<std::int16_t>{amplitude(-20)}));
    EXPECT_EQ(*report.levels.threshold_dbfs, peak_level(std::vector<std::int16_t>{kResidue}) + 6.0f);
    EXPECT_NEAR(*report.levels.threshold_dbfs, -39.0f, 0.02f);
    ASSERT_EQ(report.segments.size(), 4u);
    EXPECT_FALSE(report.segments[0].kept);
    EXPECT_NEAR(report.segments[0].peak_dbfs, -41.0f, 0.01f);
    EXPECT_TRUE(report.segments[1].kept);
    EXPECT_GE(report.segments[1].peak_dbfs, *report.levels.threshold_dbfs);
    EXPECT_FALSE(report.segments[2].kept);
    // This segment starts at 40 s in a 30 s recording, so there is no audio to measure, and what
    // cannot be measured is kept.
    EXPECT_FALSE(report.segments[3].measured);
    EXPECT_TRUE(report.segments[3].kept);
    EXPECT_EQ(report.dropped, 2u);
    const auto& mic = s.transcript.chunks[0].tracks[1].segments;
    ASSERT_EQ(mic.size(), 2u);
    EXPECT_EQ(mic[0].text, "at threshold");
    // The system track and later mic-side tracks are never touched.
    EXPECT_EQ(s.transcript.chunks[0].tracks[0].segments.size(), 1u);
    EXPECT_EQ(s.transcript.chunks[0].tracks[2].segments.size(), 1u);
}

TEST(GateSession, ReportOnlyWithoutApply) {
    GateSession s;
    const auto before = s.transcript;
    const auto report = gate_session(s.transcript, s.dir.path(), false);
    EXPECT_TRUE(report.levels.threshold_dbfs);
    EXPECT_EQ(report.segments.size(), 4u);
    // Without apply, even segments under the threshold are reported as kept, since nothing was
    // removed.
    for (const auto& g : report.segments) EXPECT_TRUE(g.kept);
    EXPECT_EQ(report.dropped, 0u);
    EXPECT_EQ(s.transcript, before);
}

TEST(GateSession, UnreadableOrForeignAudioIsSkipped) {
    struct Case {
        const char* name;
        const char* mic;
        const char* system;
        std::size_t records;
        std::uint64_t speech_windows;
    };
    // Levels need both recordings, records only the mic: without the system file the four segments
    // still get records, but no threshold exists to drop them. Without the first mic file there
    // are no records at all, though the third track names a readable one.
    for (const auto& c : std::vector<Case>{{"system missing", "chunks/0001/mic.wav", "chunks/0001/nothing.wav", 4, 0},
                                           {"mic missing", "chunks/0001/nothing.wav", "chunks/0001/system.wav", 0, 0},
                                           {"mic through a link out", "link/mic.wav", "chunks/0001/system.wav", 0, 0},
                                           {"system through a link out", "chunks/0001/mic.wav", "link/system.wav", 4, 0}}) {
        GateSession s;
        testing_support::TempDir outside;
        // The files behind the link are good copies, so only their place outside the session
        // directory can make the gate skip them.
        std::filesystem::copy_file(s.dir / "chunks/0001/system.wav", outside / "system.wav");
        std::filesystem::copy_file(s.dir / "chunks/0001/mic.wav", outside / "mic.wav");
        std::filesystem::create_directory_symlink(outside.path(), s.dir / "link");
        auto& tracks = s.transcript.chunks[0].tracks;
        tracks[0].source_wav_relative = c.system;
        tracks[1].source_wav_relative = c.mic;
        const auto report = gate_session(s.transcript, s.dir.path(), true);
        EXPECT_EQ(report.segments.size(), c.records) << c.name;
        EXPECT_EQ(report.levels.speech_windows, c.speech_windows) << c.name;
        EXPECT_EQ(report.dropped, 0u) << c.name;
    }
}

TEST(GateSession, ShortChunksGiveNothing) {
    testing_support::TempDir dir;
    // 900 ms is shorter than one window, so even a loud recording yields no level and the segment
    // stays.
    Signal(900).constant(0, 900, amplitude(-10)).write(dir / "m.wav");
    Signal(900).write(dir / "s.wav");
    records::SessionTranscript t;
    t.chunks.push_back({1, {track(TrackKind::mic, "m.wav", {seg(0, 500, "hi")}), track(TrackKind::system, "s.wav", {})}});
    const auto report = gate_session(t, dir.path(), true);
    EXPECT_EQ(report.levels.speech_windows + report.levels.residue_windows, 0u);
    EXPECT_FALSE(report.levels.threshold_dbfs);
    EXPECT_EQ(report.dropped, 0u);
    EXPECT_EQ(t.chunks[0].tracks[0].segments.size(), 1u);
}

}  // namespace
