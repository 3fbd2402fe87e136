/*
 * Exercises a session folder on disk: creation, loading, manifest updates, chunk numbering, path
 * resolution and the quick probe of a manifest. Tests that need a working folder build a Session,
 * then compare its in-memory record with the bytes on disk. StoreSteps hooks the file store while
 * it lives, so its place in a test matters: declared before the Session it sees the creation,
 * declared after it only what follows. Error texts are mostly compared whole, so rewording a
 * message means changing the expectations here.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "recording/recorder/session_folder.hpp"
#include "records/manifest_store.hpp"
#include "session_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace recording::recorder;
using session_test::Session;
using session_test::StoreSteps;
using Step = syncsafe::seam::Step;

TEST(CreateSession, WritesTheFirstManifestAndTheChunksFolder) {
    Session s;
    EXPECT_TRUE(fs::is_directory(s.dir / "chunks"));
    const auto& m = s.folder.manifest;
    EXPECT_EQ(m.schema_version, 3u);
    EXPECT_EQ(m.created_at_unix_seconds, session_test::kCreatedAt);
    EXPECT_EQ(m.channels, 1u);
    EXPECT_EQ(m.aec_mode, records::AecMode::always);
    EXPECT_TRUE(m.chunks.empty());
    EXPECT_TRUE(m.single_local_speaker);
    EXPECT_FALSE(m.expected_speakers);
    ASSERT_EQ(m.recording_segments.size(), 1u);
    EXPECT_EQ(m.recording_segments[0],
              (records::RecordingSegment{session_test::kCreatedAt, std::nullopt, 1, std::nullopt}));
    // A version 4 UUID in text form has 36 characters. Its first two groups and their hyphens take
    // 8 + 1 + 4 + 1 = 14 of them, so index 14 holds the version digit.
    ASSERT_EQ(m.meeting_id.size(), 36u);
    EXPECT_EQ(m.meeting_id[14], '4');
    // The file holds exactly the pretty form of the record, without even a trailing newline added.
    EXPECT_EQ(s.manifest_bytes(), *m.to_json_pretty());
    EXPECT_FALSE(fs::exists(s.dir / "manifest.json.tmp"));
}

TEST(CreateSession, NewFoldersAreFlushedIntoTheirParents) {
    // The hook has to stand before the Session, whose constructor creates the folder; the other
    // way round the flush of "sessions" would go uncounted.
    StoreSteps steps;
    Session s;
    EXPECT_EQ(steps.count(Step::SyncDir, "sessions"), 1) << "sessions/s1 must survive a power loss";
    // Nothing has been added to chunks/ yet, so it has not been flushed. Counts are kept per file
    // name, and a pair never seen reads as 0.
    EXPECT_EQ(steps.count(Step::SyncDir, "chunks"), 0);
    ASSERT_TRUE(create_chunk_dir(s.folder));
    EXPECT_EQ(steps.count(Step::SyncDir, "chunks"), 1) << "chunks/0001 must survive a power loss";
}

TEST(CreateSession, RefusesAnythingAlreadyThere) {
    testing_support::TempDir tmp;
    const auto file = tmp.write("taken-file", "x");
    fs::create_directory(tmp / "taken-dir");
    // Even an empty directory is refused and not adopted as the session folder. The checks after
    // the loop show that the refusal changed neither the file nor the directory.
    for (const auto& dir : {file, tmp / "taken-dir"}) {
        auto got = create_session(dir, first_manifest(session_test::default_start()));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), "session directory already exists: " + dir.string());
    }
    EXPECT_EQ(testing_support::read_file(file), "x");
    EXPECT_TRUE(fs::is_empty(tmp / "taken-dir"));
}

TEST(LoadManifest, ReportsEachFailureWithItsPath) {
    Session s;
    const auto file = s.tmp.write("a-file", "x");
    // A path that exists but is a plain file gets the same message as a missing one, since what is
    // required is a directory.
    for (const auto& dir : {s.tmp / "missing", file}) {
        auto got = folder_of(dir, records::load_manifest(dir));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), "session directory not found: " + dir.string());
    }
    // Once the directory exists the error moves on to manifest.json inside it and carries the
    // system's text, so a missing folder and a missing manifest can be told apart.
    fs::create_directory(s.tmp / "empty");
    auto no_file = folder_of(s.tmp / "empty", records::load_manifest(s.tmp / "empty"));
    ASSERT_FALSE(no_file);
    EXPECT_EQ(no_file.error().message(),
              "io error at " + (s.tmp / "empty" / "manifest.json").string() + ": No such file or directory");

    // The text is 20 characters long and the missing field is only noticed when the object closes,
    // hence column 20 in the message.
    s.tmp.write("sessions/s1/manifest.json", "{\"schema_version\":3}");
    auto bad = folder_of(s.dir, records::load_manifest(s.dir));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "manifest decode/encode error: missing field `session_id` at line 1 column 20");
}

TEST(UpdateManifest, StartsFromTheFileSoOtherEditorsChangesSurvive) {
    Session s;
    // This change goes to the file without passing through s.folder, whose record is now out of
    // date. If the next update started from that record, it would write the manifest back without
    // the title.
    ASSERT_TRUE(records::update_manifest(s.dir, [](records::SessionManifest& m) { m.title = "Weekly"; }));
    ASSERT_TRUE(update_manifest(s.folder, [](records::SessionManifest& m) { m.language = "de"; }));
    auto on_disk = records::load_manifest(s.dir);
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->title, "Weekly");
    EXPECT_EQ(on_disk->language, "de");
    // The update also brings the caller's record up to the file, so it now holds the title set
    // behind its back.
    EXPECT_EQ(s.folder.manifest, *on_disk);
}

TEST(UpdateManifest, AnUnchangedManifestIsNotRewritten) {
    Session s;
    // Declared after the Session, so the write that created the manifest is not counted. The
    // single read is the update fetching the current file; equal content then ends it before any
    // temporary is written.
    StoreSteps steps;
    ASSERT_TRUE(update_manifest(s.folder, [](records::SessionManifest&) {}));
    EXPECT_EQ(steps.count(Step::Read, "manifest.json"), 1);
    EXPECT_EQ(steps.count(Step::Write, "manifest.json.tmp"), 0);
}

// Each step of the save failing for good: the error names manifest.json, the old bytes stay and the
// temporary file is gone; the caller's record already holds the change.
TEST(UpdateManifest, AFailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
    struct Case {
        Step step;
        const char* file;
        int err;
        const char* text;
    };
    // The hook sees the write and the flush under the temporary's name but the rename under its
    // target's name, so each case has to give the name that belongs to its step.
    for (const Case c : {Case{Step::Write, "manifest.json.tmp", EIO, "Input/output error"},
                         Case{Step::SyncFile, "manifest.json.tmp", ENOSPC, "No space left on device"},
                         Case{Step::Rename, "manifest.json", EACCES, "Permission denied"}}) {
        Session s;
        const auto before = s.manifest_bytes();
        StoreSteps steps;
        // The error comes back each time the step is tried, so retrying cannot rescue the save.
        // The rule is set only after the Session exists, or creating the manifest would fail as
        // well.
        steps.fail = [&](Step step, const fs::path& p) { return step == c.step && p.filename() == c.file ? c.err : 0; };
        auto got = update_manifest(s.folder, [](records::SessionManifest& m) { m.title = "lost"; });
        ASSERT_FALSE(got) << c.file;
        EXPECT_EQ(got.error().message(), "io error at " + s.manifest().string() + ": " + c.text);
        EXPECT_EQ(s.manifest_bytes(), before);
        EXPECT_FALSE(fs::exists(s.dir / "manifest.json.tmp"));
        EXPECT_EQ(s.folder.manifest.title, "lost");
    }
}

TEST(UpdateManifest, TransientFailuresAreRetriedOnTheSchedule) {
    Session s;
    StoreSteps steps;
    int left = 3;
    // The step is tested first, so only renames use up the count. Renames one to three see 3, 2
    // and 1 and get EBUSY; the fourth sees 0 and passes, which makes the 4 counted below.
    steps.fail = [&](Step step, const fs::path&) { return step == Step::Rename && left-- > 0 ? EBUSY : 0; };
    ASSERT_TRUE(update_manifest(s.folder, [](records::SessionManifest& m) { m.title = "kept"; }));
    EXPECT_EQ(steps.count(Step::Rename, "manifest.json"), 4);
    EXPECT_EQ(records::load_manifest(s.dir)->title, "kept");
}

TEST(UpdateManifest, AReadOrParseFailureLeavesTheRecordAlone) {
    Session s;
    const auto before = s.folder.manifest;
    // Parsing fails before the change is applied, so the record stays as it was. A failed save
    // differs: there the record already carries the change.
    s.tmp.write("sessions/s1/manifest.json", "not json");
    auto got = update_manifest(s.folder, [](records::SessionManifest& m) { m.title = "x"; });
    ASSERT_FALSE(got);
    // rfind with position 0 can only match at the start, so this checks the prefix and leaves the
    // parser's own wording open.
    EXPECT_EQ(got.error().message().rfind("manifest decode/encode error: ", 0), 0u);
    EXPECT_EQ(s.folder.manifest, before);
}

TEST(ChunkFolders, NamesArePaddedToFourDigitsAndGrowPastThem) {
    const std::vector<std::tuple<std::uint32_t, const char*, const char*>> cases = {
        {1, "0001", "chunks/0001/mic.wav"},
        {42, "0042", "chunks/0042/mic.wav"},
        {9999, "9999", "chunks/9999/mic.wav"},
        {10000, "10000", "chunks/10000/mic.wav"},
    };
    // Four digits is a minimum width and not a limit: 42 becomes 0042, while 10000 keeps all five
    // digits.
    for (const auto& [index, folder, mic] : cases) {
        EXPECT_EQ(chunk_folder_name(index), folder);
        EXPECT_EQ(chunk_relative(index, "mic.wav"), mic);
    }
}

TEST(ChunkFolders, TheNextIndexFollowsTheLastEntryByPosition) {
    Session s;
    auto first = create_chunk_dir(s.folder);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index, 1u);
    EXPECT_EQ(first->path, s.dir / "chunks" / "0001");
    EXPECT_TRUE(fs::is_directory(first->path));

    // The last entry is 7, so the next index is 8. Taking the highest index would give 10, and
    // counting the entries would give 4.
    for (std::uint32_t i : {7u, 9u, 7u}) s.folder.manifest.chunks.push_back({.index = i});
    auto next = create_chunk_dir(s.folder);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->index, 8u);
    // An index passed by the caller is used as it is, whatever the manifest's last entry says.
    EXPECT_EQ(create_chunk_dir(s.folder, 12)->path, s.dir / "chunks" / "0012");

    s.folder.manifest.chunks = {{.index = 9999}};
    EXPECT_EQ(create_chunk_dir(s.folder)->path, s.dir / "chunks" / "10000");
}

TEST(ResolveRelative, BackslashesNameTheSameFileAndEscapesAreRefused) {
    const fs::path dir = "/profile/sessions/s1";
    EXPECT_EQ(*resolve_relative(dir, "chunks/0001/mic.wav"), dir / "chunks/0001/mic.wav");
    EXPECT_EQ(*resolve_relative(dir, "chunks\\0001\\mic.wav"), *resolve_relative(dir, "chunks/0001/mic.wav"));
    // One absolute path, one that climbs out directly and one that does so with backslashes:
    // chunks\..\..\x.wav goes down one level and up two, ending beside the session folder. The
    // message quotes the path as given, before its separators are changed.
    for (const char* bad : {"/etc/passwd", "../s2/chunks/0001/mic.wav", "chunks\\..\\..\\x.wav"}) {
        auto got = resolve_relative(dir, bad);
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(got.error().message(),
                  "io error at /profile/sessions/s1: chunk path outside the session folder: " + std::string(bad));
    }
}

TEST(ReadProbe, SummarisesTheThreeKeysAndFallsBackToDefaults) {
    const ProbeSummary defaults{std::nullopt, true, std::nullopt};
    const auto chunks = [](std::initializer_list<bool> flags) {
        std::string out = "[";
        // The comma is added only once the text is longer than the opening bracket, so none comes
        // before the first element.
        for (bool f : flags) out += std::string(out.size() > 1 ? "," : "") + "{\"mic_voice_processed\":" + (f ? "true" : "false") + "}";
        return out + "]";
    };
    // In the third value, unset and false mean different things. It is unset when the text cannot
    // be used (bad JSON, chunks of the wrong type, a repeated key) or when the chunks' flags
    // disagree, as in true, true, false. It is false when there are no chunks or when a chunk
    // lacks the flag. A null single_local_speaker counts as absent and gives true.
    const std::vector<std::pair<std::string, ProbeSummary>> cases = {
        {"not json", defaults},
        {R"({"chunks": 5})", defaults},
        {R"({"chunks": [], "chunks": []})", defaults},
        {R"({"mic_source_description": "Desk Mic", "chunks": )" + chunks({true, true, false}) + "}",
         {"Desk Mic", true, std::nullopt}},
        {R"({"mic_source_description": "Desk Mic", "chunks": )" + chunks({true, true}) + ", \"x\": [1]}",
         {"Desk Mic", true, true}},
        {R"({"single_local_speaker": false, "chunks": [{"index": 3}]})", {std::nullopt, false, false}},
        {R"({"single_local_speaker": null})", {std::nullopt, true, false}},
        {"{}", {std::nullopt, true, false}},
    };
    for (const auto& [text, want] : cases) {
        testing_support::TempDir tmp;
        tmp.write("manifest.json", text);
        EXPECT_EQ(read_probe(tmp.path()), want) << text;
    }
    // A folder without a manifest gives the same defaults as an unusable one; the probe reports no
    // error.
    testing_support::TempDir empty;
    EXPECT_EQ(read_probe(empty.path()), defaults);
}

}  // namespace
