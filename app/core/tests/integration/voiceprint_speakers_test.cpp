// A cluster's speech and words gathered from generated chunk audio, the speaker map's rewrites, the
// unlabeled clusters, transcript.md re-rendering and the voiceprint listing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app_core/sessions/session_transcript.hpp"
#include "app_core/commands/voiceprints/cluster_audio.hpp"
#include "app_core/commands/voiceprints/speaker_map.hpp"
#include "app_core/paths.hpp"
#include "support/log_capture.hpp"
#include "support/session_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace vp = app_core::commands::voiceprints;
namespace fs = std::filesystem;
using app_core_test::segment;
using records::TrackKind;

// A file replaced by renaming a new one over it gets a different inode number, so equal numbers
// before and after a call show that no such replacement took place. A failed stat gives 0.
std::uint64_t inode(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A steady tone: every 20 ms frame voiced.
void steady(std::vector<std::int16_t>& pcm, std::uint32_t begin_ms, std::uint32_t end_ms) {
    // A 20 ms frame is 320 samples, exactly ten periods of 500 Hz, so the level is the same in
    // each. Only the given range is written, capped at the buffer's end, so several calls can
    // place separate stretches in one buffer.
    for (std::size_t i = std::size_t{begin_ms} * 16; i < std::min<std::size_t>(pcm.size(), std::size_t{end_ms} * 16); ++i)
        pcm[i] = static_cast<std::int16_t>(std::lround(6000.0 * std::sin(2 * std::numbers::pi * 500.0 * static_cast<double>(i) / 16000.0)));
}

class ClusterAudio : public ::testing::Test {
protected:
    // The writer takes its path from dir, which must stay declared before it: members are
    // initialised in declaration order.
    ClusterAudio() : s(dir.path()) {}
    // One 20 s chunk whose system track holds the given audio and segments.
    void session(const std::vector<std::int16_t>& system, std::vector<records::Segment> segments) {
        s.add_chunk(1, 0, std::vector<std::int16_t>(16000, 0), system);
        s.track(1, TrackKind::system).segments = std::move(segments);
        s.write();
    }
    testing_support::TempDir dir;
    app_core_test::SessionWriter s;
};

TEST_F(ClusterAudio, TenSecondsWithinThirtyGiveTheFirstEightVoicedSeconds) {
    std::vector<std::int16_t> pcm(320000, 0);
    steady(pcm, 1000, 11000);
    session(pcm, {segment(1000, 11000, "hello there", 0)});
    auto a = vp::cluster_audio(dir.path(), 0, 30000);
    ASSERT_TRUE(a) << a.error().message();
    // 8 s at 16000 samples a second. One piece gives at most that much even with budget to spare,
    // and this cap, unlike a cut by the budget, leaves the text without an ellipsis.
    EXPECT_EQ(a->samples.size(), 128000u);
    EXPECT_EQ(a->text, "hello there");
}

TEST_F(ClusterAudio, BudgetCutsAPieceAndMarksItsText) {
    std::vector<std::int16_t> pcm(320000, 0);
    steady(pcm, 0, 7000);
    session(pcm, {segment(0, 7000, "seven seconds", 3)});
    auto a = vp::cluster_audio(dir.path(), 3, 5000);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->samples.size(), 80000u);
    EXPECT_EQ(std::vector<std::int16_t>(a->samples.begin(), a->samples.end()), std::vector<std::int16_t>(pcm.begin(), pcm.begin() + 80000));
    EXPECT_EQ(a->text, "seven seconds\u2026");
}

TEST_F(ClusterAudio, OverlappedPiecesOnlyFillWhatCleanOnesLeave) {
    std::vector<std::int16_t> pcm(320000, 0);
    steady(pcm, 0, 1000);
    steady(pcm, 1300, 4300);  // starts 300 ms after the other speaker stops: overlapped
    steady(pcm, 6000, 9000);
    session(pcm, {segment(0, 1000, "other", 1), segment(1300, 4300, "near", 0), segment(6000, 9000, "clean", 0)});
    // "clean" is chosen first although it comes later, and its 3000 ms already exceed the budget:
    // it is cut to 2000 ms, or 32000 samples, and "near" gets nothing.
    auto a = vp::cluster_audio(dir.path(), 0, 2000);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->samples.size(), 32000u);
    EXPECT_EQ(a->text, "clean\u2026");
    // Both pieces fit now, 3000 ms each. The order of choosing does not carry over to the result,
    // which puts "near" back in front.
    a = vp::cluster_audio(dir.path(), 0, 30000);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->samples.size(), 96000u);
    EXPECT_EQ(a->text, "near clean");  // transcript order
}

TEST_F(ClusterAudio, TextStopsGrowingPast199AndIsCutAt200) {
    std::vector<std::int16_t> pcm(320000, 0);
    std::vector<records::Segment> segments;
    for (std::uint32_t i = 0; i < 6; ++i) {
        steady(pcm, i * 2000, i * 2000 + 1000);
        segments.push_back(segment(i * 2000, i * 2000 + 1000, std::string(60, static_cast<char>('a' + i)), 0));
    }
    session(pcm, segments);
    auto a = vp::cluster_audio(dir.path(), 0, 30000);
    ASSERT_TRUE(a);
    // All six pieces give audio, although only four reach the text: after three it has 182
    // characters, so a fourth is still added, and at 243 it stops growing. The cut then keeps 17
    // of the d's.
    EXPECT_EQ(a->samples.size(), 6u * 16000u);
    // Four texts (60 + 1 + 60 + 1 + 60 + 1 + 60 = 243 characters) cut to 200.
    EXPECT_EQ(a->text, std::string(60, 'a') + " " + std::string(60, 'b') + " " + std::string(60, 'c') + " " + std::string(17, 'd'));
}

TEST_F(ClusterAudio, UnusableSpeechGivesNothing) {
    std::vector<std::int16_t> pcm(320000, 0);
    steady(pcm, 0, 150);
    steady(pcm, 2000, 2400);  // 400 ms voiced in a 2 s segment: under a quarter
    steady(pcm, 5000, 8000);
    session(pcm, {segment(0, 150, "short", 0), segment(2000, 4000, "sparse", 0), segment(10000, 13000, "silent", 0),
                  segment(5000, 8000, "other cluster", 1)});
    auto a = vp::cluster_audio(dir.path(), 0, 5000);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->samples.empty());
    EXPECT_EQ(a->text, "");
    a = vp::cluster_audio(dir.path(), 9, 5000);  // no segment carries it
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->samples.empty());
}

TEST_F(ClusterAudio, EchoCancelledTrackNeedsItsOwnFile) {
    std::vector<std::int16_t> pcm(320000, 0);
    steady(pcm, 0, 3000);
    // Both ordinary tracks hold usable speech, so an empty result shows that neither stands in for
    // the echo-cancelled file the segment belongs to.
    s.add_chunk(1, 0, pcm, pcm);
    s.track(1, TrackKind::mic_aec).segments = {segment(0, 3000, "aec", 0)};
    s.write();
    auto a = vp::cluster_audio(dir.path(), 0, 5000);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->samples.empty());
}

TEST_F(ClusterAudio, FileErrors) {
    EXPECT_EQ(vp::cluster_audio(dir.path(), 0, 5000).error().kind(), app_core::error::ErrorKind::Io);
    s.add_chunk(1, 0, {}, {});
    s.write();
    fs::remove(dir.path() / "transcript.json");
    EXPECT_EQ(vp::cluster_audio(dir.path(), 0, 5000).error().kind(), app_core::error::ErrorKind::Io);
    ASSERT_TRUE(syncsafe::write_atomic(dir.path() / "transcript.json", "[]"));
    EXPECT_TRUE(vp::cluster_audio(dir.path(), 0, 5000).error().message().starts_with("config: parse transcript: "));
    // The transcript is still "[]" here, so an error naming the manifest shows that the manifest
    // is parsed first.
    ASSERT_TRUE(syncsafe::write_atomic(dir.path() / "manifest.json", "{}"));
    EXPECT_TRUE(vp::cluster_audio(dir.path(), 0, 5000).error().message().starts_with("config: parse manifest: "));
}

TEST(ReadVoiced, LongSilencesShrinkAndMostlySilentAudioIsNothing) {
    testing_support::TempDir dir;
    std::vector<std::int16_t> pcm(160000, 0);
    steady(pcm, 1000, 3000);
    steady(pcm, 4000, 5000);
    ASSERT_TRUE(wav::write_wav_i16(dir.path() / "a.wav", pcm, 16000));
    // The last two arguments are a start and a length in ms, not a range: 3500, 4000 below reads
    // from 3500 to 7500 and finds the tone between 4000 and 5000.
    auto v = vp::read_voiced(dir.path() / "a.wav", 0, 6000);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->samples.size(), (2000u + 300u + 1000u) * 16u);  // edges trimmed, the 1 s gap cut to 300 ms
    // Loudness is the RMS of the kept samples on a full scale of 1. The tone alone has about
    // 0.1295; the 300 ms of silence kept among 3300 ms lowers that to about 0.1235.
    EXPECT_NEAR(v->loudness, 6000.0 / std::sqrt(2.0) / 32768.0 * std::sqrt(3000.0 / 3300.0), 1e-3);
    EXPECT_TRUE(vp::read_voiced(dir.path() / "a.wav", 3500, 4000));   // 1 s voiced of 4 s: a quarter
    EXPECT_FALSE(vp::read_voiced(dir.path() / "a.wav", 3500, 6000));  // 1 s voiced of 6 s
    EXPECT_FALSE(vp::read_voiced(dir.path() / "a.wav", 6000, 3000));  // silent
    EXPECT_FALSE(vp::read_voiced(dir.path() / "missing.wav", 0, 3000));
}

class SpeakerMap : public ::testing::Test {
protected:
    // The session directory lies under the profile that app is opened on, which lets the commands
    // find it by the id "s1".
    SpeakerMap() : app(profile.path()), s(app_core::paths::session_dir(profile.path(), "s1")) {
        s.manifest.speaker_map = {{1, "Ann", "ann@x", "vp-1", 0.8f, "c-1"}, {2, "Bo", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
        s.manifest.cluster_sides = {{1, records::Side::room}, {2, records::Side::remote}};
        // Starts as true so that the save test can see it become false.
        s.manifest.interrupted = true;
        // Clusters come in the order 2, 5, none, 1, 5, 4. With 1 and 2 labelled, this covers a
        // repeat, a segment without a cluster and numbers out of order.
        s.track(1, TrackKind::system).segments = {segment(0, 1, "a", 2), segment(1, 2, "b", 5), segment(2, 3, "c"),
                                                  segment(3, 4, "d", 1), segment(4, 5, "e", 5), segment(5, 6, "f", 4)};
        s.write();
    }
    testing_support::TempDir profile;
    app_core::state::AppState app;
    app_core_test::SessionWriter s;
};

TEST_F(SpeakerMap, DetachClearsTheLinkAndKeepsTheLabel) {
    ASSERT_TRUE(vp::detach_speaker_voiceprint(app, "s1", 1));
    const auto m = s.read_manifest();
    EXPECT_EQ(m.speaker_map[0], (records::SpeakerLabel{1, "Ann", "ann@x", std::nullopt, std::nullopt, "c-1"}));
    EXPECT_EQ(m.speaker_map[1].display_name, "Bo");
}

TEST_F(SpeakerMap, UnchangedManifestIsNotRewritten) {
    const auto node = inode(s.dir() / "manifest.json");
    app_core_test::LogCapture log;
    // Cluster 2 has a label without a link and cluster 7 has no label at all; both calls succeed
    // with nothing to write.
    ASSERT_TRUE(vp::detach_speaker_voiceprint(app, "s1", 2));
    ASSERT_TRUE(vp::detach_speaker_voiceprint(app, "s1", 7));
    EXPECT_EQ(inode(s.dir() / "manifest.json"), node);
    EXPECT_EQ(log.matching("DEBUG app_core::commands::voiceprints detach_speaker_voiceprint: session s1 cluster 7 had no voiceprint link")
                  .size(),
              1u);
    EXPECT_EQ(vp::detach_speaker_voiceprint(app, "zz", 1).error().message(), "session not found: zz");
}

TEST_F(SpeakerMap, SavingAfterDiarizationKeepsOnlyLiveClusters) {
    auto folder = recording::recorder::folder_of(s.dir(), records::load_manifest(s.dir()));
    ASSERT_TRUE(folder);
    ASSERT_TRUE(vp::save_speaker_map(*folder, {{7, records::Side::remote}, {2, records::Side::room}}, {2}));
    const auto m = s.read_manifest();
    // Cluster 1 is missing from the live list {2}, so its old side and its label go. The old side
    // of 2 is kept in front and the new entries follow in the order given, without merging: 2
    // appears as both remote and room, and 7 is stored although the live list lacks it.
    EXPECT_EQ(m.cluster_sides, (std::vector<records::ClusterSide>{
                                   {2, records::Side::remote}, {7, records::Side::remote}, {2, records::Side::room}}));
    ASSERT_EQ(m.speaker_map.size(), 1u);
    EXPECT_EQ(m.speaker_map[0].display_name, "Bo");
    EXPECT_FALSE(m.interrupted);
    ASSERT_TRUE(vp::save_speaker_map(*folder, {}, {}));
    EXPECT_TRUE(s.read_manifest().speaker_map.empty());
    EXPECT_TRUE(s.read_manifest().cluster_sides.empty());
}

TEST_F(SpeakerMap, UnlabeledClustersInFirstAppearance) {
    EXPECT_EQ(*vp::unlabeled_clusters(app, "s1"), (std::vector<std::uint32_t>{5, 4}));
    s.manifest.speaker_map.push_back({5, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt});  // an empty name still labels
    s.write();
    EXPECT_EQ(*vp::unlabeled_clusters(app, "s1"), (std::vector<std::uint32_t>{4}));
    // A manifest that cannot be parsed is no error here: it counts as having no labels, so 2 and 1
    // are returned as well.
    ASSERT_TRUE(syncsafe::write_atomic(s.dir() / "manifest.json", "{"));
    EXPECT_EQ(*vp::unlabeled_clusters(app, "s1"), (std::vector<std::uint32_t>{2, 5, 1, 4}));
    s.write();
    s.transcript.chunks[0].tracks[0].segments = {segment(0, 1, "x", 9)};
    // The transcript.json beside it still holds the old clusters, so a result of 9 alone shows
    // that the two files are not combined.
    s.write("transcript.dedup.json");  // decides alone
    EXPECT_EQ(*vp::unlabeled_clusters(app, "s1"), (std::vector<std::uint32_t>{9}));
    // A damaged deduplicated transcript is an error; the intact transcript.json is not used in its
    // place.
    ASSERT_TRUE(syncsafe::write_atomic(s.dir() / "transcript.dedup.json", "{"));
    EXPECT_TRUE(vp::unlabeled_clusters(app, "s1").error().message().starts_with("config: parse transcript: "));
    fs::remove(s.dir() / "transcript.dedup.json");
    fs::remove(s.dir() / "transcript.json");
    EXPECT_TRUE(vp::unlabeled_clusters(app, "s1")->empty());
    EXPECT_EQ(vp::unlabeled_clusters(app, "none").error().message(), "session not found: none");
}

TEST_F(SpeakerMap, RerenderWritesTranscriptMdWithTheNames) {
    ASSERT_TRUE(app_core::sessions::rerender_transcript(app, "s1"));
    const auto md = testing_support::read_file(s.dir() / "transcript.md");
    EXPECT_EQ(md, app_core_test::rendered(s.dir()));
    // No segment text contains "Ann", so the name has to come from the speaker map's label for
    // cluster 1.
    EXPECT_NE(md.find("Ann"), std::string::npos);
    EXPECT_EQ(app_core::sessions::rerender_transcript(app, "x").error().message(), "session not found: x");
    ASSERT_TRUE(syncsafe::write_atomic(s.dir() / "transcript.json", "{"));
    EXPECT_TRUE(app_core::sessions::rerender_transcript(app, "s1").error().message().starts_with("config: parse transcript: "));
    fs::remove(s.dir() / "transcript.json");
    // A missing transcript is an error here, whereas unlabeled_clusters answers it with an empty
    // list.
    EXPECT_EQ(app_core::sessions::rerender_transcript(app, "s1").error().message(), "config: session s1: no transcript to render");
}

TEST(ListVoiceprints, InStoredOrderWithTheirEmbeddingCounts) {
    app_core::state::VaultState vault;
    // No keys have been stored yet, which counts as locked; the listing works only after
    // store_keys.
    EXPECT_EQ(vp::list_voiceprints(vault).error().kind(), app_core::error::ErrorKind::VaultLocked);
    app_core::state::DecryptedKeys keys;
    records::Voiceprint old_style{"a", "Ann", "a@x", std::vector<float>(256, 0.1f), {}, 10, {"s1", "s2"}, std::nullopt};
    records::Voiceprint empty{"b", "Bo", std::nullopt, {}, {}, 20, {}, std::nullopt};
    records::Voiceprint both{"c", "Cy", std::nullopt, std::vector<float>(3, 1.0f), {std::vector<float>(4, 1.0f), std::vector<float>(4, 1.0f)}, 30, {"s1"}, std::nullopt};
    keys.voiceprints = {old_style, empty, both};
    vault.store_keys(keys);
    auto list = vp::list_voiceprints(vault);
    ASSERT_TRUE(list);
    // The last three numbers are sessions, embedding size and embedding count. Ann has just the
    // single vector: 2 sessions, size 256, count 1. Cy has a single vector and two listed ones,
    // which makes 3, and the size reported is the listed ones' 4 rather than the single one's 3.
    EXPECT_EQ(*list, (std::vector<vp::VoiceprintInfo>{{"a", "Ann", "a@x", 10, 2, 256, 1}, {"b", "Bo", std::nullopt, 20, 0, 0, 0},
                                                      {"c", "Cy", std::nullopt, 30, 1, 4, 3}}));
}

}  // namespace
