// Session diarization over generated sessions and models: the routes and effective tracks, the
// fast paths, the voxseg fallback, re-diarizing one side, the files written; the runner's side audio.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app_core/sessions/session_transcript.hpp"
#include "app_core/commands/voiceprints/diarize.hpp"
#include "app_core/machine_settings.hpp"
#include "app_core/model_families.hpp"
#include "app_core/paths.hpp"
#include "support/log_capture.hpp"
#include "support/session_fixture.hpp"
#include "support/voiceprint_models.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace vp = app_core::commands::voiceprints;
namespace fs = std::filesystem;
using app_core_test::segment;
using app_core_test::speak;
using records::DiarizeTrack;
using records::Side;
using records::TrackKind;
using Ids = std::vector<std::optional<std::uint32_t>>;

// Tells whether a file was replaced: writing a temporary file and renaming it over the old one
// gives the name a new inode, while a file left alone keeps its own. A failed stat gives 0, so two
// readings of a missing file compare equal.
std::uint64_t inode(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The tests share this set-up but not its state, as gtest builds a new fixture for each one.
// Members are initialised in declaration order, so profile has to stay above app and session,
// which are both built from its path.
class Diarize : public ::testing::Test {
protected:
    Diarize() : app(profile.path()), session(app_core::paths::session_dir(profile.path(), "s1")) {}

    // Loads the settings before changing one field, so the others are saved back as they were. The
    // new route reaches diarize_session through app. ASSERT_TRUE leaves this helper alone; the
    // calling test carries on after a failure.
    void set_diarizer(const std::string& name) {
        auto ms = app.load_machine_settings();
        ms.diarizer = name;
        ASSERT_TRUE(app_core::settings::save_machine_settings(ms, app.settings_path(), app.machine()));
    }

    // 40 s: system speakers 0 and 1 alternate every 5 s; the room's speaker 2 talks in the gaps
    // of a second track of its own (its turns do not overlap the far side's).
    void conversation() {
        // The audio is 16 kHz, so 640000 samples are 40 s, the duration given to add_chunk below.
        std::vector<std::int16_t> system(640000, 0), mic(640000, 0);
        // Both tracks are made before a reference is taken. Tracks live in a growable list, and
        // creating the mic track after binding sys could move the element that sys refers to.
        session.track(1, TrackKind::system);
        session.track(1, TrackKind::mic);
        auto& sys = session.track(1, TrackKind::system);
        auto& room = session.track(1, TrackKind::mic);
        for (std::uint32_t t = 0; t < 8; ++t) {
            // Turn t = 3, for example, is speaker 1 from 15000 to 18500 ms. Each turn leaves 1.5 s
            // of silence before the next one starts.
            speak(system, static_cast<int>(t % 2), t * 5000, t * 5000 + 3500);
            sys.segments.push_back(segment(t * 5000, t * 5000 + 3500, "far " + std::to_string(t)));
        }
        for (std::uint32_t t = 0; t < 4; ++t) {
            // The room fills every second gap exactly: t = 1 gives 13500 to 15000 ms, between the
            // far turns that end at 13500 and start at 15000. The gaps at 8.5 s, 18.5 s and so on
            // stay silent on both sides.
            speak(mic, 2, t * 10000 + 3500, t * 10000 + 5000);
            room.segments.push_back(segment(t * 10000 + 3500, t * 10000 + 5000, "room " + std::to_string(t)));
        }
        // The microphone samples come before the system samples in this call. Swapping them
        // compiles, since both are vectors of the same type, and would put the voices on the wrong
        // sides.
        session.add_chunk(1, 0, mic, system, 40);
    }

    app_core_test::VoiceprintModels models;
    testing_support::TempDir profile;
    app_core::state::AppState app;
    app_core_test::SessionWriter session;
};

// This route numbers speakers by first appearance, so exact ids can be expected. The far side
// takes 0 and 1, and the room is numbered after it and gets 2.
TEST_F(Diarize, VoxsegRouteGivesTheFarSideTwoClustersAndTheRoomOne) {
    conversation();
    session.write();
    set_diarizer("voxseg");
    auto summary = vp::diarize_session(app, "s1", std::nullopt, std::nullopt);
    ASSERT_TRUE(summary) << summary.error().message();
    // Ids 0 to 2 give the 3, and the 8 far turns plus the 4 room turns give the 12.
    EXPECT_EQ(*summary, (vp::DiarizeSummary{3, 12}));
    const auto t = session.read_transcript();
    EXPECT_EQ(app_core_test::speakers_of(t, 1, TrackKind::system), (Ids{0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(app_core_test::speakers_of(t, 1, TrackKind::mic), (Ids{2, 2, 2, 2}));
    const auto m = session.read_manifest();
    EXPECT_EQ(m.cluster_sides, (std::vector<records::ClusterSide>{{0, Side::remote}, {1, Side::remote}, {2, Side::room}}));
    // The Markdown file must equal a fresh rendering of the session folder, which shows that it
    // was written from the new labels and not from the state before them.
    const auto md = testing_support::read_file(session.dir() / "transcript.md");
    EXPECT_EQ(md, app_core_test::rendered(session.dir()));
}

// No diarizer is set here, so this also pins the route a new profile takes by default. The session
// is the same as in the voxseg test, which makes the two results comparable.
TEST_F(Diarize, KmeansRouteGroupsTheSameWay) {
    conversation();
    session.write();
    app_core_test::LogCapture log;
    auto summary = vp::diarize_session(app, "s1", std::nullopt, std::nullopt);
    ASSERT_TRUE(summary) << summary.error().message();
    const auto t = session.read_transcript();
    // K-means numbers need not follow first appearance: the grouping is what counts.
    const auto far = app_core_test::speakers_of(t, 1, TrackKind::system);
    // The size is asserted first because the lines below index into the list.
    ASSERT_EQ(far.size(), 8u);
    EXPECT_NE(far[0], far[1]);
    // Even turns must share the id of turn 0 and odd turns that of turn 1, whichever of the two
    // ids each voice received. With far[0] != far[1] above, this proves a clean split into two
    // groups.
    for (std::size_t i = 2; i < far.size(); ++i) EXPECT_EQ(far[i], far[i % 2]);
    EXPECT_EQ(app_core_test::speakers_of(t, 1, TrackKind::mic), (Ids{2, 2, 2, 2}));
    EXPECT_EQ(session.read_manifest().cluster_sides,
              (std::vector<records::ClusterSide>{{0, Side::remote}, {1, Side::remote}, {2, Side::room}}));
    // The log lines are matched up to the point where the elapsed time starts, since that part
    // differs between runs. The None in this one reflects the missing speaker count in the call.
    EXPECT_EQ(log.matching("diarize s1: known_count=None (k-means + silhouette estimate)").size(), 1u);
    EXPECT_EQ(log.matching("diarize s1: embedded 8 system segment(s) in ").size(), 1u);
    EXPECT_EQ(log.matching("diarize s1: clustered into 2 speaker(s) in ").size(), 1u);
}

TEST_F(Diarize, FailingPipelineFallsBackToKmeansWithAWarning) {
    conversation();
    session.write();
    set_diarizer("voxseg");
    // A nullopt value removes the variable for the life of this object. The voxseg route is still
    // the chosen one but finds no models, which is what makes it fail.
    app_core_test::ScopedEnv no_models{{"VOXSEG_MODELS_DIR", std::nullopt}};
    app_core_test::LogCapture log;
    auto summary = vp::diarize_session(app, "s1", std::nullopt, std::nullopt);
    ASSERT_TRUE(summary) << summary.error().message();
    // The whole warning is matched, cause and install hint included, and it must appear once. A
    // change to the wording on either side of the nested message breaks this test.
    EXPECT_EQ(log.matching("WARN app_core::commands::voiceprints diarize s1: voxseg failed (config: voxseg diarize: "
                           "VOXSEG_MODELS_DIR unset (no diarization models); install them with scripts/download-diarization); falling back to k-means")
                  .size(),
              1u);
    // One clustering line shows that k-means really ran after the warning, and the 12 labelled
    // segments below (8 far, 4 room) show that both sides were still covered.
    EXPECT_EQ(log.matching("clustered into").size(), 1u);
    EXPECT_EQ(summary->segments_labeled, 12u);
}

// A chunk file lost with an absurd duration in the manifest: the route pads within the audio that
// exists and labels the session, as the route of a sane manifest does.
TEST_F(Diarize, ALostChunkWithADamagedDurationIsDiarizedWithinTheAudioThatExists) {
    conversation();
    // The duration is changed before write() so that it reaches the manifest on disk. The system
    // file is removed after write(), once the session is complete.
    session.manifest.chunks[0].duration_seconds = 1'000'000'000'000'000;
    session.write();
    fs::remove(session.dir() / "chunks/0001/system.wav");
    set_diarizer("voxseg");
    app_core_test::LogCapture log;
    auto summary = vp::diarize_session(app, "s1", std::nullopt, std::nullopt);
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(log.matching("voxseg: chunk 1 wav unreadable (").size(), 1u);
    // The 40 s come from the microphone file of the same chunk, which still holds 640000 samples
    // at 16 kHz. The manifest's figure of 1e15 s is not used.
    EXPECT_EQ(log.matching("); padding 40s of silence").size(), 1u);
    // Without this check a failing voxseg route could go unnoticed, because the k-means fallback
    // would also return a summary.
    EXPECT_EQ(log.matching("falling back to k-means").size(), 0u);
}

// The sessions hold segments but no audio, so a route that had to embed speech would have nothing
// to work on. Getting labels at all shows that they were derived from the segments and the counts
// alone.
TEST_F(Diarize, FastPathsReadNoAudio) {
    // The fields expected and track are the arguments passed to diarize_session. The later fields
    // are the ids and sides that must come out, with an empty list for a side that has no track.
    struct Case {
        const char* name;
        bool system_segments, mic_segments;
        std::optional<std::uint32_t> expected;
        std::optional<DiarizeTrack> track;
        Ids system, mic;
        std::vector<records::ClusterSide> sides;
    };
    // Where both sides talk, the room keeps its id 5 and the single far speaker gets the next one,
    // 5 + 1 = 6. Where the microphone is alone, its old 5 is not kept: the room is labelled anew
    // from 0.
    const std::vector<Case> cases{
        {"one speaker keeps the room's ids", true, true, 1, std::nullopt, {6, 6}, {5, 5}, {{6, Side::remote}}},
        {"one speaker with track others", true, true, 1, DiarizeTrack::others, {6, 6}, {5, 5}, {{6, Side::remote}}},
        {"solo microphone", false, true, 1, std::nullopt, {}, {0, 0}, {{0, Side::room}}},
        {"solo microphone without a count", false, true, std::nullopt, DiarizeTrack::mic, {}, {0, 0}, {{0, Side::room}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own profile in place of the fixture's, so labels written by one case
        // cannot leak into the next. The fixture still matters for its models, which
        // diarize_session requires even on these paths.
        testing_support::TempDir dir;
        app_core::state::AppState state(dir.path());
        app_core_test::SessionWriter s(app_core::paths::session_dir(dir.path(), "s1"));
        s.manifest.single_local_speaker = true;
        s.add_chunk(1, 0, {}, {});  // no audio at all
        if (c.system_segments) s.track(1, TrackKind::system).segments = {segment(0, 3000), segment(4000, 8000)};
        // The room's segments start out with id 5, so the results can tell kept labels from newly
        // given ones. The far side starts without labels.
        if (c.mic_segments) s.track(1, TrackKind::mic).segments = {segment(0, 3000, "a", 5), segment(4000, 8000, "b", 5)};
        s.write();
        auto summary = vp::diarize_session(state, "s1", c.expected, c.track);
        ASSERT_TRUE(summary) << summary.error().message();
        const auto t = s.read_transcript();
        EXPECT_EQ(app_core_test::speakers_of(t, 1, TrackKind::system), c.system);
        EXPECT_EQ(app_core_test::speakers_of(t, 1, TrackKind::mic), c.mic);
        EXPECT_EQ(s.read_manifest().cluster_sides, c.sides);
    }
}

// The track argument is left out, so the route picks the side itself. The far side does have
// segments and a voice, yet too little of it to embed, and the choice moves to the microphone.
TEST_F(Diarize, EffectiveTrackOfTheKmeansRoute) {
    // Every far-side segment is too short to embed: with one local speaker the room is diarized.
    std::vector<std::int16_t> system(160000, 0), mic(160000, 0);
    speak(system, 0, 0, 1000);
    speak(mic, 2, 2000, 9000);
    session.manifest.single_local_speaker = true;
    session.track(1, TrackKind::system).segments = {segment(0, 1000), segment(1000, 1100)};
    session.track(1, TrackKind::mic).segments = {segment(2000, 5000), segment(5000, 9000)};
    session.add_chunk(1, 0, mic, system);
    session.write();
    auto summary = vp::diarize_session(app, "s1", 2u, std::nullopt);
    ASSERT_TRUE(summary) << summary.error().message();
    const auto t = session.read_transcript();
    // The far side must stay unlabelled. Giving it ids that no embedding supports would show up
    // here.
    EXPECT_EQ(app_core_test::speakers_of(t, 1, TrackKind::system), (Ids{std::nullopt, std::nullopt}));
    const auto room = app_core_test::speakers_of(t, 1, TrackKind::mic);
    ASSERT_EQ(room.size(), 2u);
    // Both values are checked for presence only. Two speakers are asked for while one voice talks,
    // so the test does not fix which ids the two segments get.
    ASSERT_TRUE(room[0] && room[1]);
    for (const auto& side : session.read_manifest().cluster_sides) EXPECT_EQ(side.side, Side::room);
}

// Asking for the far side of a microphone-only session is a success with nothing done, not an
// error. The checks then compare the folder with its state before the call.
TEST_F(Diarize, TrackOthersWithoutFarSideWritesNothing) {
    session.track(1, TrackKind::mic).segments = {segment(0, 3000)};
    session.add_chunk(1, 0, {}, {});
    session.write();
    const auto before = testing_support::read_file(session.dir() / "manifest.json");
    // Equal content would not rule out a rewrite with the same bytes, so the transcript is
    // compared by inode as well as being expected to stay in place.
    const auto node = inode(session.dir() / "transcript.json");
    auto summary = vp::diarize_session(app, "s1", std::nullopt, DiarizeTrack::others);
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary, (vp::DiarizeSummary{0, 0}));
    EXPECT_EQ(testing_support::read_file(session.dir() / "manifest.json"), before);
    EXPECT_EQ(inode(session.dir() / "transcript.json"), node);
    EXPECT_FALSE(fs::exists(session.dir() / "transcript.md"));
}

TEST_F(Diarize, RediarizingTheFarSideKeepsTheRoomsLabelsAndNumbersAfterThem) {
    conversation();
    // The old ids are chosen so that keeping and replacing give different results: the room holds
    // 3, the far side 0. Numbering that restarted from 0 or went on from the far side's old id
    // would not produce the 4 and 5 expected below.
    for (auto& s : session.track(1, TrackKind::mic).segments) s.speaker_id = 3;
    for (auto& s : session.track(1, TrackKind::system).segments) s.speaker_id = 0;
    session.manifest.speaker_map = {{3, "Room person", std::nullopt, "vp-1", 0.9f, std::nullopt},
                                    {0, "Old far", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    session.manifest.cluster_sides = {{3, Side::room}, {0, Side::remote}};
    session.manifest.interrupted = true;
    // Labelling reads transcript.dedup.json; transcript.json stays as it was.
    session.write("transcript.dedup.json");
    // This text is not JSON, so a run that parsed this file instead of the dedup one would fail.
    // It is written after session.write so that nothing replaces it.
    ASSERT_TRUE(syncsafe::write_atomic(session.dir() / "transcript.json", "not read"));
    const auto node = inode(session.dir() / "transcript.dedup.json");
    set_diarizer("voxseg");
    auto summary = vp::diarize_session(app, "s1", std::nullopt, DiarizeTrack::others);
    ASSERT_TRUE(summary) << summary.error().message();
    // The 6 is one past the highest id in use, 5, and not the number of speakers, which is three
    // (3, 4 and 5). The 8 counts the far-side segments alone, as the room was not labelled again.
    EXPECT_EQ(*summary, (vp::DiarizeSummary{6, 8}));
    const auto t = session.read_transcript("transcript.dedup.json");
    EXPECT_EQ(app_core_test::speakers_of(t, 1, TrackKind::system), (Ids{4, 5, 4, 5, 4, 5, 4, 5}));
    EXPECT_EQ(app_core_test::speakers_of(t, 1, TrackKind::mic), (Ids{3, 3, 3, 3}));
    const auto m = session.read_manifest();
    // Cluster 0 no longer exists, so its name "Old far" has to go. Kept, it could attach to an
    // unrelated voice if the id were used again. The room's entry survives because its cluster was
    // not touched.
    ASSERT_EQ(m.speaker_map.size(), 1u);
    EXPECT_EQ(m.speaker_map[0].display_name, "Room person");
    EXPECT_EQ(m.cluster_sides, (std::vector<records::ClusterSide>{{3, Side::room}, {4, Side::remote}, {5, Side::remote}}));
    // The flag was set to true before the run, so a successful diarization is what clears it.
    EXPECT_FALSE(m.interrupted);
    EXPECT_NE(inode(session.dir() / "transcript.dedup.json"), node);  // replaced through a temporary file
    EXPECT_FALSE(fs::exists(session.dir() / "transcript.dedup.json.tmp"));
    EXPECT_EQ(testing_support::read_file(session.dir() / "transcript.json"), "not read");
    EXPECT_NE(testing_support::read_file(session.dir() / "transcript.md").find("Room person"), std::string::npos);
}

// The steps build the session up bit by bit, so each call gets past the previous failure and stops
// at the next one: no folder, no transcript, a broken manifest, then no model.
TEST_F(Diarize, PreparationErrors) {
    EXPECT_EQ(vp::diarize_session(app, "nope", std::nullopt, std::nullopt).error().message(), "session not found: nope");
    fs::create_directories(session.dir());
    EXPECT_EQ(vp::diarize_session(app, "s1", std::nullopt, std::nullopt).error().message(), "config: no transcript to diarize");
    session.track(1, TrackKind::system).segments = {segment(0, 3000)};
    session.write();
    // The transcript written just above is valid, which leaves the cut-off manifest as the one
    // thing that can fail.
    ASSERT_TRUE(syncsafe::write_atomic(session.dir() / "manifest.json", "{"));
    EXPECT_TRUE(vp::diarize_session(app, "s1", std::nullopt, std::nullopt).error().message().starts_with("config: parse manifest: "));
    // Writes the manifest again over the broken one. Without this the next call would stop at the
    // parse error and never reach the model.
    session.write();
    // The model is needed even where a fast path would apply.
    app_core_test::ScopedEnv no_model{{"TAMSU_VOICEPRINT_DIR", profile.path().string()}};
    EXPECT_TRUE(vp::diarize_session(app, "s1", 1u, std::nullopt).error().message().starts_with("config: voiceprint model: "));
    // Finalize decides on the kind: there the model not being installed is ModelMissing.
    EXPECT_EQ(vp::diarize_for_finalize(app, "s1", 1u).error().kind(), app_core::error::ErrorKind::ModelMissing);
}

// A missing model is told with the script that installs it, by the path the user can type where the
// program runs: the scripts folder its set-up found (installed, or a checkout's), else scripts/….
TEST_F(Diarize, AMissingModelNamesItsScriptByThePathOfThisInstall) {
    conversation();
    session.write();
    struct Case {
        std::optional<fs::path> scripts;
        std::string folder;
    };
    for (const Case& c : {Case{std::nullopt, "scripts"}, Case{fs::path("/usr/share/tamsu/scripts"), "/usr/share/tamsu/scripts"},
                          Case{fs::path("/home/u/tamsu/scripts"), "/home/u/tamsu/scripts"}}) {
        // The folder is process-wide state, not part of app, so it outlives each pass of the loop
        // and is reset after it for the tests that follow.
        app_core::models::set_scripts_dir(c.scripts);
        {
            // The inner block limits the missing voxseg models and the log capture to the first
            // half. Here the run succeeds, since k-means can take over, and the hint appears in
            // the warning.
            set_diarizer("voxseg");
            app_core_test::ScopedEnv no_models{{"VOXSEG_MODELS_DIR", std::nullopt}};
            app_core_test::LogCapture log;
            ASSERT_TRUE(vp::diarize_session(app, "s1", std::nullopt, std::nullopt));
            EXPECT_EQ(log.matching("(no diarization models); install them with " + c.folder + "/download-diarization); falling back").size(), 1u)
                << c.folder;
        }
        // Pointing the variable at the profile folder, which holds no model.onnx, takes the
        // voiceprint model away. There is no route left to fall back to, so the hint now arrives
        // in the error itself.
        app_core_test::ScopedEnv no_model{{"TAMSU_VOICEPRINT_DIR", profile.path().string()}};
        const auto failed = vp::diarize_session(app, "s1", std::nullopt, std::nullopt);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().message().ends_with("/model.onnx missing (install it with " + c.folder + "/download-voiceprints.sh)"))
            << failed.error().message();
    }
    app_core::models::set_scripts_dir(std::nullopt);
}

TEST(SideAudio, UnreadableChunkIsPaddedByItsDurationOrSkipped) {
    testing_support::TempDir dir;
    app_core_test::SessionWriter s(dir.path());
    // The microphone samples are 50 and not 0, so copying them in place of the lost system audio
    // would be caught by the silence check below.
    s.add_chunk(1, 0, std::vector<std::int16_t>(192000, 50), {}, 12);  // no system file, 12 s known
    s.add_chunk(2, 12, {}, std::vector<std::int16_t>(32000, 100));
    s.add_chunk(3, 14, {}, {});           // no file, duration unknown
    s.add_chunk(4, 20, {}, std::vector<std::int16_t>(16000, 100));
    // The system file of chunk 4 does exist with its 16000 samples. It is the path that gets
    // refused, before the known 1 s is used for padding.
    s.manifest.chunks[3].system_wav_relative = "../outside.wav";  // leaves the folder: missing
    s.manifest.chunks[3].duration_seconds = 1;
    for (std::uint32_t i = 1; i <= 4; ++i) s.track(i, TrackKind::system).segments = {segment(0, 1000)};
    app_core_test::LogCapture log;
    const auto audio = vp::side_audio(s.transcript.chunks, s.manifest.chunks, s.dir(), false);
    // The sum is 12 s of padding, 2 s read from chunk 2 and 1 s of padding for chunk 4. Chunk 3
    // adds nothing.
    EXPECT_EQ(audio.samples.size(), 192000u + 32000u + 16000u);
    EXPECT_TRUE(std::all_of(audio.samples.begin(), audio.samples.begin() + 192000, [](float v) { return v == 0.0f; }));
    // Offsets are positions in the joined audio, not the start times from the session. Chunk 4
    // starts at 20 s in the session but at 14 s here, the same offset as the skipped chunk 3,
    // which took up no room.
    EXPECT_EQ(audio.offsets_s, (std::vector<double>{0.0, 12.0, 14.0, 14.0}));
    EXPECT_EQ(log.matching("voxseg: chunk 1 wav unreadable (").size(), 1u);
    EXPECT_EQ(log.matching("); padding 12s of silence").size(), 1u);
    EXPECT_EQ(log.matching("WARN app_core::commands::voiceprints voxseg: chunk 3 wav unreadable (").size(), 1u);
    EXPECT_EQ(log.matching("); skipping (duration unknown)").size(), 1u);
    EXPECT_EQ(log.matching("voxseg: chunk 4 wav unreadable (path leaves the session folder); padding 1s").size(), 1u);
}

// A manifest duration far beyond the audio (damaged, or written by hand) pads no more than what the
// chunk's other files hold or its transcript reaches: 1e15 s would otherwise fill memory.
TEST(SideAudio, PaddingIsBoundedByTheAudioThatExists) {
    testing_support::TempDir dir;
    app_core_test::SessionWriter s(dir.path());
    s.add_chunk(1, 0, std::vector<std::int16_t>(32000, 50), {}, 1'000'000'000'000'000);  // the mic file holds 2 s
    s.add_chunk(2, 2, {}, {}, 200'000);                                                // no file; its text ends at 3 s
    s.add_chunk(3, 5, {}, std::vector<std::int16_t>(16000, 100));
    // The value still fits 64 bits, but multiplied by 16000 samples per second it does not. The
    // bound therefore has to apply before or without that product.
    s.add_chunk(4, 6, {}, {}, 18'000'000'000'000'000'000u);                           // past any sample count
    s.track(1, TrackKind::system).segments = {segment(0, 1000)};
    // The reach of a transcript is the end of its last segment, 3000 ms, and the silent second
    // between the two segments counts towards it. That gives 48000 samples.
    s.track(2, TrackKind::system).segments = {segment(0, 1000), segment(2000, 3000)};
    s.track(3, TrackKind::system).segments = {segment(0, 1000)};
    s.track(4, TrackKind::system).segments = {segment(0, 500)};
    app_core_test::LogCapture log;
    const auto audio = vp::side_audio(s.transcript.chunks, s.manifest.chunks, s.dir(), false);
    EXPECT_EQ(audio.offsets_s, (std::vector<double>{0.0, 2.0, 5.0, 6.0}));
    // In seconds this is 2 from the microphone file, 3 from the text, 1 read from the file and 0.5
    // from the text of chunk 4.
    EXPECT_EQ(audio.samples.size(), 32000u + 48000u + 16000u + 8000u);
    EXPECT_EQ(log.matching("voxseg: chunk 1 wav unreadable (").size(), 1u);
    EXPECT_EQ(log.matching("); padding 2s of silence").size(), 1u);
    EXPECT_EQ(log.matching("); padding 3s of silence").size(), 1u);
    // The half second of chunk 4 is logged in whole seconds and so reads 0s, although 8000 samples
    // were added.
    EXPECT_EQ(log.matching("); padding 0s of silence").size(), 1u);
}

TEST(NeedsDiarization, DecidedByTheTranscriptFileInUse) {
    testing_support::TempDir profile;
    const auto dir = app_core::paths::session_dir(profile.path(), "s1");
    fs::create_directories(dir);
    // Writes a transcript of one chunk and one track under the given name, replacing any earlier
    // one, so each step below changes a single condition.
    auto put = [&](const char* name, std::vector<records::Segment> segments) {
        records::SessionTranscript t;
        t.chunks.push_back({});
        t.chunks[0].tracks.push_back({});
        t.chunks[0].tracks[0].segments = std::move(segments);
        ASSERT_TRUE(syncsafe::write_atomic(dir / name, *t.to_json_pretty()));
    };
    EXPECT_FALSE(vp::needs_diarization(profile.path(), "s1"));  // no transcript
    put("transcript.json", {segment(0, 1), segment(1, 2)});
    EXPECT_TRUE(vp::needs_diarization(profile.path(), "s1"));
    // One labelled segment among unlabelled ones is enough to count as diarized, so a partly
    // labelled session is not queued again.
    put("transcript.json", {segment(0, 1), segment(1, 2, "x", 4)});
    EXPECT_FALSE(vp::needs_diarization(profile.path(), "s1"));
    put("transcript.dedup.json", {segment(0, 1)});
    EXPECT_TRUE(vp::needs_diarization(profile.path(), "s1"));  // the dedup file alone decides
    // A transcript without segments has nothing to label and gives false, although no speaker id
    // is present in it.
    put("transcript.dedup.json", {});
    EXPECT_FALSE(vp::needs_diarization(profile.path(), "s1"));
    // A file that cannot be parsed gives false as well. The function returns a plain bool, so the
    // caller sees no error.
    ASSERT_TRUE(syncsafe::write_atomic(dir / "transcript.dedup.json", "{"));
    EXPECT_FALSE(vp::needs_diarization(profile.path(), "s1"));
}

}  // namespace
