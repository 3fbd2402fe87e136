/*
 * Exercises the slug function and the writers and readers of summaries and analyses, the latter on
 * real files in temporary folders. An analysis is stored as a .json and .md pair under a name made
 * from its prompt id, and is found again through that same id. Replacement is observed with hard
 * links made between two writes: the link goes on showing the old content only when the second
 * write puts a new file under the name. The tests that touch the disk each make their own folder,
 * so they do not depend on one another.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "records/summary_files.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using records::AnalysisResult;
using testing_support::read_file;
using testing_support::TempDir;

// Directory iteration has no defined order, so the names are sorted to compare with a fixed list.
// Subfolders are listed by name but not entered.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Characters are counted, not bytes: each accented letter takes two bytes in UTF-8 and still gives
// one dash. Dots are kept while both kinds of slash become dashes, so "../..\x" ends up as a
// single path component.
TEST(Slugify, KeepsSafeAsciiAndTurnsEveryOtherCharacterIntoOneDash) {
    EXPECT_EQ(records::slugify("builtin:zoom"), "builtin-zoom");
    EXPECT_EQ(records::slugify("a b/c"), "a-b-c");
    EXPECT_EQ(records::slugify("\u00e9\u00e0t"), "--t");
    EXPECT_EQ(records::slugify("x..y_Z-9"), "x..y_Z-9");
    EXPECT_EQ(records::slugify("../..\\x"), "..-..-x");
    EXPECT_EQ(records::slugify(""), "");
}

// Both writes use the id "a b/c", so they meet at the same pair of names. The JSON file keeps the
// original id, which its file name no longer shows.
TEST(AnalysisStore, RunningAPromptAgainReplacesBothFiles) {
    TempDir dir;
    fs::path session = dir / "sessions" / "tamsu-1";  // the analyses folder and its parents are created
    ASSERT_TRUE(records::store_analysis(session, {"a b/c", "First", "# one", 1}));
    ASSERT_TRUE(records::store_analysis(session, {"a b/c", "Second", "# two", 2}));

    EXPECT_EQ(names_in(session / "analyses"), (std::vector<std::string>{"a-b-c.json", "a-b-c.md"}));
    EXPECT_EQ(read_file(session / "analyses" / "a-b-c.md"), "# two");
    auto stored = records::AnalysisResult::deserialize(read_file(session / "analyses" / "a-b-c.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (AnalysisResult{"a b/c", "Second", "# two", 2}));

    // The result has two layers: the outer one tells whether loading failed, the inner one whether
    // there was an analysis. That is why it is dereferenced twice below.
    auto loaded = records::load_analysis(session, "a b/c");
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, *stored);
}

// All three ids give a successful result with nothing in it: no file at all, a folder standing
// where the file should be, and JSON that breaks off after a key.
TEST(AnalysisStore, MissingFolderInPlaceOrUnparsableFileIsNoAnalysis) {
    TempDir dir;
    fs::create_directories(dir / "analyses" / "folder.json");
    dir.write("analyses/broken.json", "{\"prompt_id\":");
    for (const char* id : {"missing", "folder", "broken"}) {
        auto loaded = records::load_analysis(dir.path(), id);
        ASSERT_TRUE(loaded) << id;
        EXPECT_FALSE(loaded->has_value()) << id;
    }
}

// Sets the members these tests look at and leaves the others at their defaults.
records::SessionSummary summary_with(std::string markdown, bool user_edited) {
    records::SessionSummary s;
    s.session_id = "tamsu-1";
    s.structured.tldr = "t";
    s.markdown = std::move(markdown);
    s.user_edited = user_edited;
    return s;
}

TEST(SummaryFiles, ReplaceTheFilesInsteadOfTruncatingThem) {
    TempDir dir;
    ASSERT_TRUE(records::write_summary_files(dir.path(), summary_with("old", false)));
    // A second name for the old file: a write in place would change what it shows.
    fs::create_hard_link(dir / "summary.md", dir / "held.md");
    fs::create_hard_link(dir / "summary.json", dir / "held.json");
    std::string old_json = read_file(dir / "summary.json");

    ASSERT_TRUE(records::write_summary_files(dir.path(), summary_with("new", false)));
    EXPECT_EQ(read_file(dir / "summary.md"), "new");
    EXPECT_EQ(read_file(dir / "held.md"), "old");
    EXPECT_EQ(read_file(dir / "held.json"), old_json);
    // The exact list also shows that neither write left a temporary file behind.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"held.json", "held.md", "summary.json", "summary.md"}));

    // The same holds for an analysis written a second time.
    ASSERT_TRUE(records::store_analysis(dir.path(), {"p", "P", "one", 1}));
    fs::create_hard_link(dir / "analyses" / "p.md", dir / "held-analysis.md");
    ASSERT_TRUE(records::store_analysis(dir.path(), {"p", "P", "two", 2}));
    EXPECT_EQ(read_file(dir / "held-analysis.md"), "one");
    EXPECT_EQ(read_file(dir / "analyses" / "p.md"), "two");
}

// With user_edited set, the Markdown file is left alone while summary.json is still written,
// carrying the flag.
TEST(SummaryFiles, AnEditedSummaryLeavesSummaryMdToTheEditor) {
    TempDir dir;
    dir.write("summary.md", "hand edit");
    ASSERT_TRUE(records::write_summary_files(dir.path(), summary_with("generated", true)));
    EXPECT_EQ(read_file(dir / "summary.md"), "hand edit");
    auto stored = records::SessionSummary::deserialize(read_file(dir / "summary.json"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->user_edited);
}

TEST(SummaryFiles, AFailedWriteLeavesNoTemporaryFileAndReportsTheTarget) {
    TempDir dir;
    fs::create_directories(dir / "summary.json");  // a folder cannot be replaced by a file
    auto r = records::write_summary_files(dir.path(), summary_with("x", false));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("summary.json"), std::string::npos) << r.error();
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"summary.json"}));
}

}  // namespace
