/*
 * Checks loading, saving and updating of manifest.json in a session folder against real files in a
 * temporary directory. A load returns a record or an error with a kind, and a save must leave just
 * the finished file behind. An update joins the two: it loads the record, lets the callback change
 * it, and writes if the resulting text differs. A failed step must leave the old file in place,
 * and updates of one folder must not overlap, so that none works from a stale copy.
 */
#include "records/manifest_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include "manifest_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace records {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Tells a replaced file from an untouched one: moving a new file over the old name gives another
// inode, while leaving the file alone keeps it. If stat fails the test is marked as failed, and
// the zeroed struct yields 0.
ino_t inode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ino;
}

TEST(ManifestStore, SaveThenLoadGivesTheRecordAndLeavesNoTemporaryFile) {
    TempDir dir;
    auto m = SessionManifest::from_json(records_test::kCanonicalManifest);
    ASSERT_TRUE(m);
    ASSERT_TRUE(save_manifest(dir.path(), *m));
    // The fixture is in the writer's own form, so the saved file can be compared byte for byte.
    EXPECT_EQ(testing_support::read_file(dir / "manifest.json"), records_test::kCanonicalManifest);
    EXPECT_FALSE(fs::exists(dir / "manifest.json.tmp"));
    auto back = load_manifest(dir.path());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *m);
}

TEST(ManifestStore, LoadReportsMissingAndUnreadableFiles) {
    TempDir dir;
    auto missing = load_manifest(dir.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ManifestError::Kind::missing);
    EXPECT_NE(missing.error().message.find("manifest.json"), std::string::npos);

    // The file exists but lacks required keys, so this is a decode error. Its message is just the
    // reader's text with the position: column 20 is the closing brace, where the absence of
    // session_id becomes certain.
    dir.write("manifest.json", "{\"schema_version\":3}");
    auto bad = load_manifest(dir.path());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ManifestError::Kind::decode);
    EXPECT_EQ(bad.error().message, "missing field `session_id` at line 1 column 20");
}

// Each way a manifest fails to read has its kind, and the raw-JSON and text reads share them.
TEST(ManifestStore, EachReadFailureHasItsKind) {
    using Kind = ManifestError::Kind;
    // manifest is the outcome expected from load_manifest and json the one from
    // load_manifest_json. The outcome for load_manifest_text is worked out from manifest.
    struct Row {
        const char* what;
        std::function<fs::path(const TempDir&)> make;  // the session folder
        std::optional<Kind> manifest, json;            // none: read
    };
    // The array [1, 2] is valid JSON without being a manifest, so it is the one row where the raw
    // read succeeds and the record read fails.
    const Row rows[] = {
        {"no file", [](const TempDir& d) { return d.path(); }, Kind::missing, Kind::missing},
        {"no folder", [](const TempDir& d) { return d / "absent"; }, Kind::missing, Kind::missing},
        {"a file for the folder", [](const TempDir& d) { return d.write("file", "x"); }, Kind::missing, Kind::missing},
        {"a link in the file's place",
         [](const TempDir& d) {
             // The target is a readable manifest, so the kind missing shows that the link is not
             // followed.
             fs::create_symlink(d.write("elsewhere.json", records_test::kMinimalManifest), d / "manifest.json");
             return d.path();
         },
         Kind::missing, Kind::missing},
        {"a folder in the file's place",
         [](const TempDir& d) {
             fs::create_directory(d / "manifest.json");
             return d.path();
         },
         Kind::unreadable, Kind::unreadable},
        {"not JSON", [](const TempDir& d) { return d.write("s/manifest.json", "{not json").parent_path(); }, Kind::decode, Kind::decode},
        {"JSON of another shape", [](const TempDir& d) { return d.write("s/manifest.json", "[1, 2]").parent_path(); }, Kind::decode,
         std::nullopt},
        {"a manifest", [](const TempDir& d) { return d.write("s/manifest.json", records_test::kMinimalManifest).parent_path(); },
         std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        // A fresh directory for each row keeps the files of one row out of the next.
        TempDir dir;
        const fs::path session = row.make(dir);
        auto m = load_manifest(session);
        auto json = load_manifest_json(session);
        auto text = load_manifest_text(session);
        // Success and failure are folded into one optional, empty for success, so a single
        // comparison covers both.
        EXPECT_EQ(m ? std::nullopt : std::optional(m.error().kind), row.manifest) << row.what;
        EXPECT_EQ(json ? std::nullopt : std::optional(json.error().kind), row.json) << row.what;
        // The text read fails only where the file does not read.
        const bool file_failed = row.manifest && *row.manifest != Kind::decode;
        EXPECT_EQ(text ? std::nullopt : std::optional(text.error().kind), file_failed ? row.manifest : std::nullopt) << row.what;
        // Errors that count as I/O also carry the path and the cause, and the message must be
        // built from exactly these two.
        if (!m && m.error().is_io()) {
            EXPECT_EQ(m.error().path, manifest_path(session)) << row.what;
            EXPECT_EQ(m.error().message, "read " + manifest_path(session).string() + ": " + m.error().cause) << row.what;
        }
    }
}

TEST(ManifestStore, TheRawReadGivesTheFileAsItIs) {
    TempDir dir;
    dir.write("manifest.json", R"({"z": 1, "schema_version": 99, "a": [true]})");
    auto json = load_manifest_json(dir.path());
    ASSERT_TRUE(json);
    // dump sorts the keys and drops the spaces, so the values are compared but not the layout.
    // Version 99 and the absent required keys do no harm, since no record is built.
    EXPECT_EQ(json->dump(), R"({"a":[true],"schema_version":99,"z":1})");
}

TEST(ManifestStore, UpdateWritesOnlyWhenTheTextChanges) {
    TempDir dir;
    dir.write("manifest.json", records_test::kCanonicalManifest);
    ino_t before = inode_of(dir / "manifest.json");
    // A callback that changes nothing leaves the text equal to the file, which is already in the
    // writer's form, so nothing is written and the inode stays.
    auto same = update_manifest(dir.path(), [](SessionManifest&) {});
    ASSERT_TRUE(same);
    EXPECT_EQ(inode_of(dir / "manifest.json"), before);

    // The fixture has true here, so false is a real change and the file is replaced.
    auto changed = update_manifest(dir.path(), [](SessionManifest& m) { m.diarization_unavailable = false; });
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->diarization_unavailable);
    EXPECT_NE(inode_of(dir / "manifest.json"), before);
    EXPECT_NE(testing_support::read_file(dir / "manifest.json").find("\"diarization_unavailable\": false"),
              std::string::npos);
}

// A manifest that lacks meeting_id keeps the id readers already reported once it is saved.
TEST(ManifestStore, UpdateStoresTheDerivedMeetingId) {
    TempDir dir;
    dir.write("manifest.json", records_test::kMinimalManifest);
    auto listed = load_manifest(dir.path());
    ASSERT_TRUE(listed);
    // The callback does not touch meeting_id; the id derived while loading goes into the file
    // along with the title.
    auto updated = update_manifest(dir.path(), [](SessionManifest& m) { m.title = "Sync"; });
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->meeting_id, listed->meeting_id);
    EXPECT_NE(testing_support::read_file(dir / "manifest.json").find("\"meeting_id\": \"" + listed->meeting_id + "\""),
              std::string::npos);
}

TEST(ManifestStore, FailedReadOrWriteLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string broken = "{\"schema_version\":3,\"title\":null,\"title\":null}";
    dir.write("manifest.json", broken);
    bool called = false;
    // The callback must not run on a record that could not be read. The duplicate is found at
    // column 40, the end of the second title key, before the missing required keys are noticed at
    // the closing brace.
    auto r = update_manifest(dir.path(), [&](SessionManifest&) { called = true; });
    ASSERT_FALSE(r);
    EXPECT_FALSE(called);
    EXPECT_EQ(r.error().message, "duplicate field `title` at line 1 column 40");
    EXPECT_EQ(testing_support::read_file(dir / "manifest.json"), broken);

    dir.write("manifest.json", records_test::kMinimalManifest);
    // The byte 0xff cannot occur in UTF-8, so turning the record into text fails. That comes after
    // the callback has run, yet the file must still hold its old text.
    auto bad_path = update_manifest(dir.path(), [](SessionManifest& m) { m.notes_md_relative = jsonrec::Path(std::string("\xff")); });
    ASSERT_FALSE(bad_path);
    EXPECT_EQ(bad_path.error().kind, ManifestError::Kind::encode);
    EXPECT_EQ(testing_support::read_file(dir / "manifest.json"), records_test::kMinimalManifest);
}

// Editors of one session in several threads must not lose each other's changes.
TEST(ManifestStore, ConcurrentUpdatesOfOneSessionAllSurvive) {
    TempDir dir;
    dir.write("manifest.json", records_test::kMinimalManifest);
    constexpr int kThreads = 8;
    constexpr int kEach = 20;
    std::vector<std::thread> threads;
    // t is captured by copy, because the loop goes on changing it while the threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Half the threads name the folder differently; the lock must still be the same one.
            fs::path where = t % 2 ? dir.path() / "." : dir.path();
            // Each update reads, changes and saves the whole manifest. Without a common lock two
            // threads could start from the same text, and the later save would drop the other's
            // tag.
            for (int i = 0; i < kEach; ++i)
                ASSERT_TRUE(update_manifest(where, [&](SessionManifest& m) {
                    m.tag_ids.push_back(std::to_string(t) + "-" + std::to_string(i));
                }));
        });
    for (auto& th : threads) th.join();
    auto m = load_manifest(dir.path());
    ASSERT_TRUE(m);
    // 8 threads with 20 tags each, such as 3-17, must leave 160 tags. A smaller number means that
    // an update was overwritten.
    EXPECT_EQ(m->tag_ids.size(), static_cast<size_t>(kThreads * kEach));
    // unique compares neighbours only, so the tags have to be sorted before it can show that none
    // occurs twice.
    std::sort(m->tag_ids.begin(), m->tag_ids.end());
    EXPECT_EQ(std::unique(m->tag_ids.begin(), m->tag_ids.end()), m->tag_ids.end());
}

}  // namespace
}  // namespace records
