/*
 * Checks three clean-up steps for transcript segments: cutting words that recur where one segment
 * runs into the next, pulling segment times in to the speech in the audio, and dropping quiet
 * lines that both tracks hold along with short acknowledgements. The first works on text and times
 * alone. The other two also need audio, which is built here as square waves at set levels. The
 * session tests share a fixture that writes one chunk of WAV files and a matching transcript, then
 * hand both to dedup_session and compare the surviving segments and the counters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/chunk_fixture.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/dedup.hpp"

namespace {

using namespace chunk_fixture;
using namespace transcript::dedup;
using records::Segment;
using records::TrackKind;

std::vector<std::string> texts(const std::vector<Segment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(s.text);
    return out;
}

TEST(SeamRepeats, Table) {
    struct Case {
        const char* name;
        Segment previous;
        Segment current;
        std::vector<std::string> want;
        // Read only when two segments come out, so rows whose second segment vanishes put 0 here.
        std::uint32_t want_start;
        // Counts segments removed whole. One that merely loses its first words adds nothing, so
        // the worked example expects 0.
        std::uint64_t dropped;
    };
    // Ends at 3000, so a segment starting at 3200 is near enough to be compared, while one at 3500
    // is exactly the 500 ms slack away and is left alone.
    const Segment prev = seg(0, 3000, "we should ship the release on friday");
    // The new start moves in proportion to the words cut: the worked example loses 4 of 6 words
    // from a 1200 ms segment, so 3200 + 4 * 1200 / 6 = 4000. In "so release on friday we wait" the
    // skipped "so" is cut with the three matching words, which again makes 4 of 6. Three matching
    // words are enough and two are not; case and punctuation do not count.
    const std::vector<Case> cases{
        {"the worked example", prev, seg(3200, 4400, "the release on friday and then"),
         {prev.text, "and then"}, 3200 + 800, 0},
        {"only the repeat", prev, seg(3200, 4400, "The release, on Friday."), {prev.text}, 0, 1},
        {"two words are left alone", prev, seg(3200, 4400, "on friday we go"), {prev.text, "on friday we go"}, 3200, 0},
        {"search B skips one word", seg(0, 3000, "the release on friday"), seg(3200, 4400, "so the release on friday"),
         {"the release on friday"}, 0, 1},
        {"search B keeps the rest", prev, seg(3200, 4400, "so release on friday we wait"),
         {prev.text, "we wait"}, 3200 + 4 * 1200 / 6, 0},
        {"outside the slack", prev, seg(3500, 4400, "the release on friday and then"),
         {prev.text, "the release on friday and then"}, 3500, 0},
        {"punctuation-only pieces never match", seg(0, 3000, "a b c"), seg(3100, 4000, "- - - d"),
         {"a b c", "- - - d"}, 3100, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t dropped = 0;
        const auto out = trim_seam_repeats({c.previous, c.current}, 500, dropped);
        EXPECT_EQ(texts(out), c.want) << c.name;
        EXPECT_EQ(dropped, c.dropped) << c.name;
        if (out.size() == 2) {
            EXPECT_EQ(out[1].start_ms, c.want_start) << c.name;
        }
    }
}

TEST(TightenToSpeech, Bounds) {
    // 2 s of silence with 300 ms of speech from 800 to 1100 ms after the segment start (at 1000).
    Signal audio(5000);
    audio.square(1800, 2100, amplitude(-20));
    const auto wav = audio.decoded();
    // The speech keeps a margin of 120 ms on both sides: 1800 - 120 = 1680 and 2100 + 120 = 2220.
    EXPECT_EQ(tighten_to_speech(wav, 1000, 3000), (std::pair<std::uint32_t, std::uint32_t>{1680, 2220}));
    Signal quiet(3000);
    quiet.square(500, 1500, amplitude(-60));
    // A whole second of tone at -60 dBFS is too quiet to count as speech, and the result is then
    // no bounds at all.
    EXPECT_FALSE(tighten_to_speech(quiet.decoded(), 0, 2000));
    EXPECT_FALSE(tighten_to_speech(wav, 6000, 7000));  // past the end
    std::uint64_t trimmed = 0;
    // Segment b lies beyond the 5000 ms of audio, so it has no speech bounds and keeps its times.
    // The output follows the input order, although c starts before b.
    const auto out = tighten_segments({seg(1000, 3000, "a"), seg(6000, 7000, "b"), seg(1700, 2300, "c")}, wav, trimmed);
    EXPECT_EQ(out[0].start_ms, 1680u);
    EXPECT_EQ(out[0].end_ms, 2220u);
    EXPECT_EQ(out[1].start_ms, 6000u);
    EXPECT_EQ(out[2].start_ms, 1700u);  // 1800 - 120 < its start
    EXPECT_EQ(out[2].end_ms, 2220u);
    // Only a and c changed.
    EXPECT_EQ(trimmed, 2u);
}

// One chunk: the system says a line at 2 s; the mic repeats it 300 ms later at a set level.
struct DedupSession {
    // The session folder: the relative WAV paths in the transcript are resolved against it.
    testing_support::TempDir dir;
    records::SessionTranscript transcript;
    // The delay moves the mic tone and the mic segment together, so times and audio agree. Up to
    // 4000 ms the copy still ends before the acknowledgement at 8000.
    explicit DedupSession(double mic_dbfs, double system_dbfs = -20, std::uint32_t mic_delay_ms = 300) {
        Signal mic(10000), system(10000);
        system.square(2000, 4000, amplitude(system_dbfs));
        mic.square(2000 + mic_delay_ms, 4000 + mic_delay_ms, amplitude(mic_dbfs));
        // Loud, and with silence on the system track, so "Yeah, sure." can only be dropped for its
        // words, not for its level or as a copy.
        mic.square(8000, 9000, amplitude(-20));
        mic.write(dir / "chunks/0001/mic.wav");
        system.write(dir / "chunks/0001/system.wav");
        transcript.session_id = "s1";
        // The two long lines differ in case and in the final full stop, so pairing them depends on
        // comparing normalised text.
        transcript.chunks.push_back(
            {1,
             {track(TrackKind::mic, "chunks/0001/mic.wav",
                    {seg(2000 + mic_delay_ms, 4000 + mic_delay_ms, "we will ship the release on friday"),
                     seg(8000, 9000, "Yeah, sure.")}),
              track(TrackKind::system, "chunks/0001/system.wav", {seg(2000, 4000, "We will ship the release on Friday.")})}});
    }
};

TEST(DedupSession, QuietCopiesGoLoudOnesStay) {
    struct Case {
        const char* name;
        double mic_dbfs;
        double system_dbfs;
        std::uint32_t delay;
        std::size_t mic_left, system_left;
        std::uint64_t dropped, kept;
    };
    // The session has three segments, so dropped + kept is 3 in each row. With both lines at -40
    // the system line goes too, so the level rule is not limited to the mic. In the last row it is
    // just as quiet but stays, because a gap of 700 ms leaves it without a partner.
    for (const auto& c : std::vector<Case>{
             // The backchannel always goes.
             {"mic copy at -42 dBFS", -42, -20, 300, 0, 1, 2, 1},
             {"mic copy at -30 dBFS", -30, -20, 300, 1, 1, 1, 2},
             {"both quiet: both go", -40, -40, 300, 0, 0, 3, 0},
             {"500 ms apart: still a pair", -42, -20, 2500, 0, 1, 2, 1},
             {"700 ms apart: not a pair", -42, -40, 2700, 1, 1, 1, 2},
         }) {
        DedupSession s(c.mic_dbfs, c.system_dbfs, c.delay);
        // A delay of 2000 + d ms: the mic line starts d ms after the system line ends.
        auto out = dedup_session(s.transcript, s.dir.path(), DedupConfig{});
        ASSERT_TRUE(out) << c.name << ": " << out.error().message();
        EXPECT_EQ(out->transcript.chunks[0].tracks[0].segments.size(), c.mic_left) << c.name;
        EXPECT_EQ(out->transcript.chunks[0].tracks[1].segments.size(), c.system_left) << c.name;
        EXPECT_EQ(out->dropped, c.dropped) << c.name;
        EXPECT_EQ(out->kept, c.kept) << c.name;
        EXPECT_EQ(out->transcript.session_id, "s1");
    }
}

TEST(DedupSession, FirstSimilarSegmentDecides) {
    DedupSession s(-30);
    // A later quiet system line with the same words does not matter: the first match keeps the mic line.
    s.transcript.chunks[0].tracks[1].segments.push_back(seg(4100, 4500, "we will ship the release on friday"));
    auto out = dedup_session(s.transcript, s.dir.path(), DedupConfig{});
    ASSERT_TRUE(out);
    // The spoken line is the one left; the acknowledgement is still dropped.
    EXPECT_EQ(out->transcript.chunks[0].tracks[0].segments.size(), 1u);
}

TEST(DedupSession, ChunksWithoutBothTracksAreCopiedUnread) {
    DedupSession s(-42);
    records::SessionTranscript t = s.transcript;
    t.chunks[0].tracks[1].segments.clear();               // system without segments
    t.chunks.push_back({2, {t.chunks[0].tracks[0]}});    // mic only
    for (auto& c : t.chunks)
        for (auto& tr : c.tracks) tr.source_wav_relative = "missing.wav";  // never read
    auto out = dedup_session(t, s.dir.path(), DedupConfig{});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->transcript.chunks, t.chunks);
    // Two mic segments in each of two chunks. The acknowledgement is among them, so a copied chunk
    // keeps even the lines that are otherwise dropped for their words.
    EXPECT_EQ(out->kept, 4u);
    EXPECT_EQ(out->dropped, 0u);
}

TEST(DedupSession, UnreadableOrForeignAudioFails) {
    struct Case {
        const char* relative;
        std::string message;
    };
    DedupSession s(-42);
    testing_support::TempDir outside;
    // A readable WAV outside the session folder, so that the link row fails because of where the
    // file lies and not because of its content.
    std::filesystem::copy_file(s.dir / "chunks/0001/mic.wav", outside / "mic.wav");
    std::filesystem::create_directory_symlink(outside.path(), s.dir / "link");
    const std::string dir = s.dir.path().string();
    for (const auto& c : std::vector<Case>{
             {"chunks/0001/none.wav", "io error at " + dir + "/chunks/0001/none.wav: "},
             {"../x.wav", "io error at " + dir + "/../x.wav: chunk path outside the session folder: ../x.wav"},
             {"link/mic.wav", "io error at " + dir + "/link/mic.wav: chunk path outside the session folder: link/mic.wav"}}) {
        auto t = s.transcript;
        // The mic file stays readable: one bad track is enough to fail the whole session.
        t.chunks[0].tracks[1].source_wav_relative = c.relative;
        auto out = dedup_session(t, s.dir.path(), DedupConfig{});
        ASSERT_FALSE(out) << c.relative;
        EXPECT_EQ(out.error().kind, transcript::TranscriptError::Kind::Io);
        // Only the start is compared, because the none.wav row leaves out the reader's own text
        // after the colon.
        EXPECT_TRUE(out.error().message().starts_with(c.message)) << out.error().message();
    }
}

}  // namespace
