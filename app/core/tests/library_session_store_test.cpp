// The session folder access of the meeting library: the folder list, the transcript choice, the text
// sources, the strict and lenient manifest readers, the writers, and edits under the manifest lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "app_core/paths.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "app_core/sessions/session_texts.hpp"
#include "app_core/sessions/session_transcript.hpp"
#include "jsonrec/jsonrec.hpp"
#include "records/manifest_store.hpp"
#include "support/library_profile.hpp"
#include "syncsafe/seam.hpp"
#include "syncsafe/syncsafe.hpp"

namespace {

namespace fs = std::filesystem;
namespace sessions = app_core::sessions;
using app_core::error::ErrorKind;
using app_core_test::LibraryProfile;
using app_core_test::identity;
using syncsafe::seam::Step;

// A success becomes the fixed text "<ok>", so accepted and refused manifests can be compared in
// one EXPECT_EQ against an expected string.
std::string error_of(const std::expected<records::SessionManifest, app_core::error::AppError>& r) {
    return r ? "<ok>" : r.error().message();
}

// The one reader's answer for sessions/<id>, as the library checks and words it.
std::expected<records::SessionManifest, app_core::error::AppError> strict(const LibraryProfile& p, std::string_view id,
                                                                          sessions::ManifestWording wording = sessions::ManifestWording::load) {
    // The load result goes in whole, failure included, so a missing file, a parse error and a
    // refused schema version all come back worded by checked_manifest for the given id.
    return sessions::checked_manifest(records::load_manifest(app_core::paths::session_dir(p.profile(), id)), id, wording);
}

// The failure has to reach the caller as an error, because an empty list would look the same as a
// library without meetings.
TEST(SessionDirs, AFolderThatCannotBeOpenedIsAnError) {
    LibraryProfile p;
    p.dir.write("sessions", "a file where the folder should be");
    auto listed = app_core::sessions::list_session_dirs(p.sessions());
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().is(std::errc::not_a_directory)) << listed.error().message();
}

TEST(TranscriptFile, DedupFirstThenRawOnlyWhenTheyAreFiles) {
    struct Case {
        std::vector<std::string> files, folders;
        std::optional<std::string> expected;
    };
    // Columns are the files made, the folders made and the name expected. In the fourth case a
    // folder has the dedup name: it neither wins nor stops the search, so transcript.json is still
    // found. In the last, a folder is the only candidate and the answer is none.
    const std::vector<Case> cases = {
        {{"transcript.json", "transcript.dedup.json"}, {}, "transcript.dedup.json"},
        {{"transcript.json"}, {}, "transcript.json"},
        {{}, {}, std::nullopt},
        {{"transcript.json"}, {"transcript.dedup.json"}, "transcript.json"},
        {{}, {"transcript.json"}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        LibraryProfile p;
        const fs::path dir = p.add_session(LibraryProfile::manifest("s", 1));
        for (const auto& f : cases[i].files) p.write_file("s", f);
        for (const auto& f : cases[i].folders) fs::create_directories(dir / f);
        const auto found = sessions::find_transcript_file(dir);
        // The expected name is joined to the session folder first, since the function answers with
        // a full path and not a bare file name.
        EXPECT_EQ(found, cases[i].expected ? std::optional(dir / *cases[i].expected) : std::nullopt) << "case " << i;
    }
}

TEST(SessionTexts, TranscriptOrNotesAsEachModeReadsThem) {
    using sessions::SessionTextMode;
    struct Case {
        SessionTextMode mode;
        std::optional<std::string> transcript, notes;
        std::optional<std::string> expected;
        // Set only in the last case, where transcript.md is made as a folder. That counts as no
        // transcript, so the notes are read.
        bool transcript_is_folder = false;
    };
    const auto T = SessionTextMode::TranscriptOnly;
    const auto TN = SessionTextMode::TranscriptOrNotes;
    // Text comes back untrimmed, as "  words\n" shows, while text of whitespace alone gives
    // nothing; the ideographic space U+3000 counts as whitespace too. A transcript that exists but
    // is not valid UTF-8 gives nothing as well, and the notes do not stand in for it.
    const std::vector<Case> cases = {
        {T, "  words\n", std::nullopt, "  words\n"},
        {T, " \n\t\n", "notes", std::nullopt},
        {T, std::nullopt, "notes", std::nullopt},
        {TN, " \n\t\n", "notes", std::nullopt},  // a blank transcript is not replaced by the notes
        {TN, std::nullopt, "- notes\n", "- notes\n"},
        {TN, std::nullopt, "\u3000", std::nullopt},
        {TN, std::nullopt, std::nullopt, std::nullopt},
        {TN, "said", "noted", "said"},
        {TN, "bad \xff utf-8", "noted", std::nullopt},
        {TN, std::nullopt, "noted", "noted", true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        LibraryProfile p;
        const fs::path dir = p.add_session(LibraryProfile::manifest("s", 1));
        // An unset optional leaves the file absent, which the table keeps apart from a blank file:
        // in TranscriptOrNotes mode only the absent one lets the notes through.
        if (c.transcript) p.write_file("s", "transcript.md", *c.transcript);
        if (c.transcript_is_folder) fs::create_directories(dir / "transcript.md");
        if (c.notes) p.write_file("s", "notes.md", *c.notes);
        EXPECT_EQ(sessions::read_session_texts(dir, c.mode), c.expected) << "case " << i;
    }
}

TEST(StrictManifestReaders, EachWithItsOwnWording) {
    LibraryProfile p;
    const std::string missing_path = (p.sessions() / "s" / "manifest.json").string();
    // The id ".." is not used as a path part. It resolves to the folder _invalid_ under sessions,
    // so the read stays inside the library and fails there as a missing file.
    const std::string invalid_path = (p.sessions() / "_invalid_" / "manifest.json").string();
    auto load = [&](std::string_view id) { return error_of(strict(p, id)); };
    auto value = [&](std::string_view id) { return error_of(strict(p, id, sessions::ManifestWording::edit)); };

    // The load wording names just the manifest, while the edit wording gives the full path. Both
    // report a missing file under the config prefix, not as io.
    EXPECT_EQ(load("s"), "config: read manifest: No such file or directory");
    EXPECT_EQ(value("s"), "config: read " + missing_path + ": No such file or directory");
    EXPECT_EQ(value(".."), "config: read " + invalid_path + ": No such file or directory");

    // The text stops after the key, before its colon. It is 34 characters long, which is the
    // column both wordings report.
    p.write_manifest_text("s", R"({"schema_version": 3, "session_id")");
    for (const auto& text : {load("s"), value("s")})
        EXPECT_EQ(text, "config: parse manifest: EOF while parsing an object at line 1 column 34");

    // One version on each side of the accepted pair: 2 and 3 pass, 1 and 4 are refused. Both
    // wordings refuse the same versions, and only the edit wording adds the expected one.
    for (std::uint32_t version : {1u, 2u, 3u, 4u}) {
        auto m = LibraryProfile::manifest("s", 1, "Kept");
        m.schema_version = version;
        p.write_manifest("s", m);
        const bool accepted = version == 2 || version == 3;
        EXPECT_EQ(load("s"), accepted ? "<ok>" : "config: session s: manifest schema v" + std::to_string(version) + " unsupported");
        EXPECT_EQ(value("s"), accepted ? "<ok>" : "config: session s: manifest schema v" + std::to_string(version) +
                                                      " unsupported (expected v3)");
        // The lenient reader does not look at the version.
        auto lenient = records::load_manifest(p.folder("s"));
        ASSERT_TRUE(lenient) << version;
        EXPECT_EQ(lenient->title, "Kept");
    }
    // Lenient covers the version only: an object without the manifest's fields still fails to
    // load, as does a folder that is not there.
    p.write_manifest_text("s", "{}");
    EXPECT_FALSE(records::load_manifest(p.folder("s")));
    EXPECT_FALSE(records::load_manifest(p.folder("absent")));
}

TEST(StrictManifestReaders, ASharingLockIsWaitedOut) {
    LibraryProfile p;
    p.add_session(LibraryProfile::manifest("s", 1, "Shared"));
    int failed = 0;
    // The first callback runs with a step and its path; a nonzero return makes that step fail with
    // that errno, and 0 lets it go on.
    syncsafe::seam::Scoped seam(
        [&](Step, const fs::path& path) {
            // The prefix match also takes in names that go on after manifest.json, such as a
            // temporary file beside it. The first three matching steps fail with EBUSY, then the
            // rest go through.
            if (path.filename().string().starts_with("manifest.json") && failed < 3) return ++failed, EBUSY;
            return 0;
        },
        [](std::uint64_t) {});
    auto m = strict(p, "s", sessions::ManifestWording::edit);
    ASSERT_TRUE(m) << m.error().message();
    // The read has used up the three failures, so the count starts again and the write meets three
    // of its own. The final check on 3 shows that the write did run into them.
    failed = 0;
    EXPECT_TRUE(sessions::write_manifest(p.profile(), "s", *m));
    EXPECT_EQ(failed, 3);
}

TEST(ManifestWriter, WholeRecordOrTheErrorKind) {
    LibraryProfile p;
    auto m = LibraryProfile::manifest("s", 7, "First");
    // The folder is made first because write_manifest does not create it; the "absent" case below
    // fails for that reason.
    fs::create_directories(p.folder("s"));
    ASSERT_TRUE(sessions::write_manifest(p.profile(), "s", m));
    EXPECT_EQ(testing_support::read_file(p.folder("s") / "manifest.json"), *m.to_json_pretty());
    EXPECT_EQ(strict(p, "s").value(), m);

    // The byte 0xff is not valid UTF-8, so the record has no JSON form. This is reported as
    // Config, apart from the Io kind of a failed write.
    m.notes_md_relative = jsonrec::Path(std::string("notes\xff.md"));
    auto unencodable = sessions::write_manifest(p.profile(), "s", m);
    ASSERT_FALSE(unencodable);
    EXPECT_EQ(unencodable.error().kind(), ErrorKind::Config);

    auto nowhere = sessions::write_manifest(p.profile(), "absent", LibraryProfile::manifest("absent", 1));
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().message(), "io: No such file or directory");
}

TEST(SummaryFiles, AnEditedSummaryKeepsItsMarkdown) {
    LibraryProfile p;
    p.add_session(LibraryProfile::manifest("s", 1));
    records::SessionSummary summary;
    summary.session_id = "s";
    summary.markdown = "generated";
    ASSERT_TRUE(sessions::write_summary_files(p.profile(), "s", summary));
    EXPECT_EQ(testing_support::read_file(p.folder("s") / "summary.md"), "generated");

    p.write_file("s", "summary.md", "the user's own words");
    // The markdown field still holds "generated", so without the flag this write would replace the
    // user's text. summary.json is written in either case and takes the new model.
    summary.user_edited = true;
    summary.model = "second";
    ASSERT_TRUE(sessions::write_summary_files(p.profile(), "s", summary));
    EXPECT_EQ(testing_support::read_file(p.folder("s") / "summary.md"), "the user's own words");
    EXPECT_EQ(testing_support::read_file(p.folder("s") / "summary.json"), *summary.to_json_pretty());

    auto nowhere = sessions::write_summary_files(p.profile(), "absent", summary);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().kind(), ErrorKind::Io);
}

TEST(TagDetach, TakesEveryOccurrenceAndWritesOnlyAChange) {
    LibraryProfile p;
    auto m = LibraryProfile::manifest("s", 1);
    // The tag stands twice, with another between, so removing just the first match would show. The
    // remaining ids keep their order.
    m.tag_ids = {"a", "t", "b", "t"};
    p.add_session(m);
    const fs::path file = p.folder("s") / "manifest.json";
    ASSERT_TRUE(sessions::remove_tag_from_session(p.profile(), "s", "t"));
    EXPECT_EQ(strict(p, "s")->tag_ids, (std::vector<std::string>{"a", "b"}));

    // Another writer's layout (here: compact) stays as it is when the tag is not there.
    const std::string compact = *jsonrec::write_compact(*strict(p, "s"));
    p.write_manifest_text("s", compact);
    // Equal bytes alone would not rule out a rewrite, so the file's identity is compared as well.
    const auto before = identity(file);
    ASSERT_TRUE(sessions::remove_tag_from_session(p.profile(), "s", "t"));
    EXPECT_EQ(identity(file), before);
    EXPECT_EQ(testing_support::read_file(file), compact);
}

TEST(TagDetach, ARefusedManifestIsLeftByteForByte) {
    struct Case {
        std::string name;
        std::optional<std::string> text;  // none: no manifest
        std::string error;
    };
    LibraryProfile p;
    const std::string path = (p.folder("s") / "manifest.json").string();
    auto v4 = LibraryProfile::manifest("s", 1);
    v4.schema_version = 4;
    // The manifest does carry the tag, so there would be something to remove if the version were
    // not checked before the edit.
    v4.tag_ids = {"t"};
    const std::vector<Case> cases = {
        {"newer schema", *v4.to_json_pretty(), "config: session s: manifest schema v4 unsupported (expected v3)"},
        {"cut off", R"({"schema_version":3,"tag_ids":["t"])", "config: parse manifest: EOF while parsing an object at line 1 column 35"},
        {"no manifest", std::nullopt, "config: read " + path + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        // The profile is shared by the cases, so the folder is rebuilt each time. It exists even
        // in the case without a manifest, which makes the missing file the cause of the error.
        fs::remove_all(p.folder("s"));
        fs::create_directories(p.folder("s"));
        if (c.text) p.write_manifest_text("s", *c.text);
        auto r = sessions::remove_tag_from_session(p.profile(), "s", "t");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name;
        if (c.text) {
            EXPECT_EQ(testing_support::read_file(path), *c.text) << c.name;
        }
        // A refusal must also leave no temporary file next to the manifest.
        EXPECT_FALSE(fs::exists(path + ".tmp")) << c.name;
    }
}

TEST(TagDetach, AFailedSaveIsAnIoErrorAndKeepsTheManifest) {
    LibraryProfile p;
    auto m = LibraryProfile::manifest("s", 1);
    m.tag_ids = {"t"};
    const fs::path file = p.add_session(m) / "manifest.json";
    const std::string before = testing_support::read_file(file);
    // Installed after the session is set up, so only the tag removal meets it. Steps before the
    // rename succeed and the rename fails with EIO, so the new content never takes the manifest's
    // place.
    syncsafe::seam::Scoped seam([](Step step, const fs::path&) { return step == Step::Rename ? EIO : 0; }, [](std::uint64_t) {});
    auto r = sessions::remove_tag_from_session(p.profile(), "s", "t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(testing_support::read_file(file), before);
}

TEST(TagUsers, FolderNamesOfReadableManifestsThatHoldTheTag) {
    LibraryProfile p;
    EXPECT_TRUE(sessions::sessions_using_tag(p.profile(), "t").empty());
    // The id inside the manifest differs from the folder name, so the result shows which of the
    // two is returned.
    auto with = LibraryProfile::manifest("id-in-manifest", 1);
    with.tag_ids = {"x", "t"};
    p.write_manifest("folder-a", with);
    p.write_manifest("folder-b", LibraryProfile::manifest("b", 1));
    // The closing brace is missing, so this manifest cannot be parsed; it is passed over without
    // spoiling the answer for the others, although its text names the tag.
    p.write_manifest_text("folder-c", R"({"tag_ids":["t"])");
    // This manifest is readable and holds the tag, so the leading dot of its folder is what keeps
    // it out of the result.
    p.write_manifest(".hidden", with);
    EXPECT_EQ(sessions::sessions_using_tag(p.profile(), "t"), (std::vector<std::string>{"folder-a"}));
}

}  // namespace
