// The integrity check's action list over a finalized session's files, the chunk-path rule, and the
// repair of meeting.opus refusing a manifest whose chunk paths lead out of the session folder.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "app_core/commands/integrity/integrity.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "records/manifest_store.hpp"
#include "support/finalize_fixture.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace integrity = app_core::commands::integrity;
namespace fs = std::filesystem;
using integrity::RepairAction;
using Actions = std::vector<RepairAction>;

// Joins the action names in list order, so the tests compare the order of the actions as well as
// which ones are present. An empty list gives "".
std::string names(const Actions& actions) {
    std::string out;
    for (auto a : actions) out += (out.empty() ? "" : ",") + std::string(integrity::action_name(a));
    return out;
}

// Each test gets its own profile holding session "S1". `dir` is built from `profile.path()`, so
// `profile` has to stay declared, and so constructed, before it.
class Integrity : public ::testing::Test {
protected:
    testing_support::TempDir profile;
    fs::path dir = app_core_test::make_session(profile.path(), "S1", 2, 2);

    // Sets or clears the finalization time in the stored manifest. The check lists nothing while
    // it is unset, so tests that expect actions call this first. A failed ASSERT leaves only this
    // helper, not the calling test.
    void finalized(bool yes = true) {
        ASSERT_TRUE(records::update_manifest(dir, [&](records::SessionManifest& m) {
            m.finalized_at_unix_seconds = yes ? std::optional<std::int64_t>(1700000100) : std::nullopt;
        }));
    }
    // One byte is enough where only the presence of a file counts. A transcript.json holding "x"
    // can't be parsed, and the check then simply lists no Transcribe.
    void files(std::initializer_list<const char*> names) {
        for (const char* n : names) ASSERT_TRUE(syncsafe::write(dir / n, "x"));
    }
};

TEST_F(Integrity, CheckTable) {
    struct Case {
        std::vector<const char*> present;
        bool summaries;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{"transcript.json", "meeting.opus"}, false, "Dedup,RerenderMd"},
        {{"transcript.json"}, false, "Dedup,RerenderMd,BuildOpus"},
        {{"transcript.dedup.json", "meeting.opus"}, false, "RerenderMd"},
        {{"meeting.opus"}, true, ""},
        {{"transcript.json", "transcript.dedup.json", "meeting.opus"}, true, "RerenderMd,Summary,Chapters"},
        {{"transcript.json", "transcript.dedup.json", "meeting.opus", "transcript.md"}, true, "Summary,Chapters"},
        {{"transcript.json", "transcript.dedup.json", "meeting.opus", "transcript.md"}, false, ""},
        {{"transcript.json", "transcript.dedup.json", "meeting.opus", "transcript.md", "summary.json", "chapters.json"}, true, ""},
    };
    finalized();
    for (const auto& c : cases) {
        // All rows share one session folder, so the previous row's files are cleared first.
        // `fs::remove` on an absent file just returns false.
        for (const char* n : {"transcript.json", "transcript.dedup.json", "transcript.md", "meeting.opus", "summary.json", "chapters.json"})
            fs::remove(dir / n);
        for (const char* n : c.present) ASSERT_TRUE(syncsafe::write(dir / n, "x"));
        EXPECT_EQ(names(integrity::check_session(dir, c.summaries)), c.expected) << c.present.size() << " " << c.summaries;
    }
}

TEST_F(Integrity, NothingForUnfinalizedOrUnreadableSessions) {
    EXPECT_TRUE(integrity::check_session(dir, true).empty());
    finalized();
    // The session is already finalized here, so the empty list comes from the broken manifest and
    // not from a missing finalization time.
    ASSERT_TRUE(syncsafe::write(dir / "manifest.json", "{"));
    EXPECT_TRUE(integrity::check_session(dir, true).empty());
    EXPECT_TRUE(integrity::check_session(profile / "sessions/none", true).empty());
}

TEST_F(Integrity, DirectoriesAndDanglingLinksCountAsMissing) {
    finalized();
    files({"transcript.json", "transcript.dedup.json", "transcript.md", "meeting.opus"});
    // A directory passes a bare existence test, so the check has to look at the kind of entry too.
    fs::create_directory(dir / "summary.json");
    fs::create_symlink(dir / "nowhere", dir / "chapters.json");
    EXPECT_EQ(names(integrity::check_session(dir, true)), "Summary,Chapters");
}

TEST_F(Integrity, OpusIsListedOnlyWithSafeChunkAudioLeft) {
    finalized();
    files({"transcript.json", "transcript.dedup.json", "transcript.md"});
    EXPECT_EQ(names(integrity::check_session(dir, false)), "BuildOpus");
    // Every chunk WAV gone: nothing to build from.
    for (const char* f : {"chunks/0001/mic.wav", "chunks/0001/system.wav", "chunks/0002/mic.wav", "chunks/0002/system.wav"}) fs::remove(dir / f);
    EXPECT_EQ(names(integrity::check_session(dir, false)), "");
    // Audio reachable only through a link out of the session folder counts as absent too.
    testing_support::TempDir outside;
    fs::create_directories(outside / "0001");
    ASSERT_TRUE(syncsafe::write(outside / "0001/mic.wav", "RIFF"));
    // The real folder must go before the link can take its name. Afterwards chunks/0001/mic.wav
    // resolves to an existing file again, and only the way out of the session folder keeps
    // BuildOpus off the list.
    fs::remove_all(dir / "chunks/0001");
    fs::create_directory_symlink(outside / "0001", dir / "chunks/0001");
    EXPECT_EQ(names(integrity::check_session(dir, false)), "");
}

TEST(ChunkPaths, SafeOnlyWhenRelativeAndInside) {
    // Backslashes count as separators, so the second path passes. The drive and share forms have
    // to be recognised from their text, because std::filesystem on Linux takes both for relative
    // names.
    const std::vector<std::pair<std::string, bool>> cases{
        {"chunks/0001/mic.wav", true},    {"chunks\\0001\\mic.wav", true}, {"/etc/passwd", false},
        {"../other/mic.wav", false},      {"chunks/../../x.wav", false},   {"C:\\audio\\mic.wav", false},
        {"\\\\server\\share\\m.wav", false},
    };
    for (const auto& [path, safe] : cases) {
        records::ChunkManifest c;
        c.mic_wav_relative = "chunks/0001/mic.wav";
        c.system_wav_relative = "chunks/0001/system.wav";
        c.mic_dn_wav_relative = path;
        EXPECT_EQ(integrity::chunk_paths_safe({c}), safe) << path;
    }
    EXPECT_TRUE(integrity::chunk_paths_safe({}));
}

TEST_F(Integrity, BuildOpusRefusesEscapingChunkPathsWithoutOpeningAnythingOutside) {
    testing_support::TempDir outside;
    const fs::path wav = outside.write("mic_dn.wav", testing_support::read_file(dir / "chunks/0001/mic.wav"));
    ASSERT_TRUE(records::update_manifest(dir, [&](records::SessionManifest& m) {
        // The path is read from the session folder: "../" climbs to its parent, and `fs::relative`
        // gives the way from there to the copied WAV.
        m.chunks[0].mic_dn_wav_relative = "../" + fs::relative(wav, dir.parent_path()).string();
    }));
    finalized();
    files({"transcript.json", "transcript.dedup.json", "transcript.md"});
    EXPECT_EQ(names(integrity::check_session(dir, false)), "");

    // Non-blocking, because in the passing case no event is queued and a blocking read would hang
    // the test.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The watch starts after the WAV was written and the check has run, so it records only what
    // the repair opens or reads.
    ASSERT_GE(inotify_add_watch(fd, outside.path().c_str(), IN_OPEN | IN_ACCESS), 0);
    app_core::state::AppState app(profile.path());
    app_core::state::VaultState vault;
    auto r = integrity::repair_artifact(app, vault, "S1", RepairAction::BuildOpus);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "config: manifest chunk path is absolute or contains '..'");
    char buf[4096];
    EXPECT_LT(::read(fd, buf, sizeof buf), 0) << "a file outside the session folder was opened";
    ::close(fd);
    EXPECT_FALSE(fs::exists(dir / "meeting.opus"));
}

TEST_F(Integrity, CheckAndRepairRebuildsAfterAnEdit) {
    finalized();
    const auto m = *records::load_manifest(dir);
    ASSERT_TRUE(syncsafe::write(dir / "transcript.json", *app_core_test::fake_transcript(m, "hello").to_json_pretty()));
    app_core::state::AppState app(profile.path());
    app_core::state::VaultState vault;
    // Dedup, RerenderMd and BuildOpus are due, as in the CheckTable row with transcript.json
    // alone, hence 3.
    EXPECT_EQ(integrity::check_and_repair(app, vault, "S1"), 3u);
    for (const char* f : {"transcript.dedup.json", "transcript.md", "meeting.opus"}) EXPECT_TRUE(fs::exists(dir / f)) << f;
    EXPECT_TRUE(integrity::check_session(dir, false).empty());
}

// A transcript whose microphone track is not the one the pass would read now: listed first, and its
// repair transcribes those chunks alone again and de-duplicates anew. An echo-cancelled file the
// manifest names but that is gone leaves the raw track the one to read.
TEST_F(Integrity, ATranscriptOffItsMicTrackIsListedAndMadeAgainForThoseChunks) {
    finalized();
    const auto m = *records::load_manifest(dir);
    ASSERT_TRUE(syncsafe::write(dir / "transcript.json", *app_core_test::fake_transcript(m, "raw").to_json_pretty()));
    files({"transcript.dedup.json", "transcript.md", "meeting.opus"});
    EXPECT_EQ(names(integrity::check_session(dir, false)), "");
    ASSERT_TRUE(records::update_manifest(dir, [](records::SessionManifest& m) { m.chunks[1].mic_aec_wav_relative = "chunks/0002/mic_aec.wav"; }));
    EXPECT_EQ(names(integrity::check_session(dir, false)), "");
    // With the file in place, the second chunk's microphone track to read is no longer the raw one
    // the transcript was made from, so Transcribe appears.
    fs::copy_file(dir / "chunks/0002/mic.wav", dir / "chunks/0002/mic_aec.wav");
    EXPECT_EQ(names(integrity::check_session(dir, false)), "Transcribe");
    fs::remove(dir / "transcript.md");
    EXPECT_EQ(names(integrity::check_session(dir, false)), "Transcribe,RerenderMd");

    app_core::state::AppState app(profile.path());
    app_core::state::VaultState vault;
    namespace pl = app_core::commands::pipeline;
    // The stub has to be installed before the repair runs, so that the new text comes from it and
    // not from a real speech model.
    pl::set_services(app, std::make_shared<pl::Services>(app_core_testing::with_stub_asr(pl::production_services(), "echo gone")));
    ASSERT_TRUE(integrity::repair_artifact(app, vault, "S1", RepairAction::Transcribe));
    const auto t = records::SessionTranscript::deserialize(testing_support::read_file(dir / "transcript.json"));
    ASSERT_TRUE(t) << t.error();
    ASSERT_EQ(t->chunks.size(), 2u);
    // The first chunk must equal the transcript written at the start, which shows that it was kept
    // and not transcribed again.
    EXPECT_EQ(t->chunks[0], app_core_test::fake_transcript(m, "raw").chunks[0]);
    EXPECT_EQ(t->chunks[1].tracks[0].track, records::TrackKind::mic_aec);
    EXPECT_EQ(std::string(t->chunks[1].tracks[0].source_wav_relative), "chunks/0002/mic_aec.wav");
    // The placeholder "x" must be gone: a de-duplicated file made from the old transcript would be
    // stale. The removed transcript.md has to come back through this one repair as well.
    EXPECT_NE(testing_support::read_file(dir / "transcript.dedup.json"), "x");
    EXPECT_TRUE(fs::exists(dir / "transcript.md"));
    EXPECT_EQ(names(integrity::check_session(dir, false)), "");
}

}  // namespace
