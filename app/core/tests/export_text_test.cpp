// Saving an exported text where the user chose: parents made, files replaced whole, and the two
// failure texts.
#include <gtest/gtest.h>

#include "app_core/commands/export/write_text_file.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using app_core::commands::export_::write_text_file;
using testing_support::read_file;

TEST(WriteTextFile, CreatesParentsAndReplacesWhatIsThere) {
    testing_support::TempDir dir;
    struct Case {
        std::string name;
        fs::path path;
        std::string before;  // "" when no file is there
        std::string contents;
    };
    // The short text goes over 5000 bytes, so a write that did not cut the file would leave a tail
    // of x. Empty contents must likewise leave an empty file, not the old text.
    const std::vector<Case> cases{
        {"missing parents", dir / "a/b/c/notes.md", "", "# Notes\n- één\n"},
        {"an existing longer file", dir / "summary.md", std::string(5000, 'x'), "short"},
        {"empty contents", dir / "empty.txt", "old text", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the file name is passed on, so a row with earlier contents must lie directly in
        // dir.
        if (!c.before.empty()) dir.write(c.path.filename().string(), c.before);
        auto written = write_text_file(c.path, c.contents);
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(read_file(c.path), c.contents);
    }
}

TEST(WriteTextFile, FailuresSayWhichStep) {
    testing_support::TempDir dir;
    const fs::path file = dir.write("plain", "keep");
    // A regular file stands where a folder is needed, so making the parent fails. Below, the
    // parent exists but the target itself is a folder, so only the write fails.
    EXPECT_EQ(write_text_file(file / "sub/out.md", "x").error().message(), "config: create parent dir: Not a directory");
    fs::create_directories(dir / "folder");
    EXPECT_EQ(write_text_file(dir / "folder", "x").error().message(), "config: write: Is a directory");
    EXPECT_EQ(read_file(file), "keep");
}

}  // namespace
