#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "syncsafe/own_file.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// A link in a file's place reads as no file at all, whether it leads out of the folder or not, and
// the warning names the link without what it points at.
TEST(OwnFile, ALinkReadsAsAbsentWithAWarning) {
    testing_support::TempDir tmp;
    const fs::path target = tmp.write("outside/secret.txt", "secret");
    const fs::path folder = tmp / "session";
    fs::create_directories(folder);
    tmp.write("session/inside.txt", "inside");
    fs::create_symlink(target, folder / "out.md");
    fs::create_symlink("inside.txt", folder / "in.md");
    for (const char* name : {"out.md", "in.md"}) {
        testing_support::LogLines logs;
        const auto read = syncsafe::read_own_text(folder / name);
        ASSERT_FALSE(read) << name;
        EXPECT_TRUE(read.error().is(std::errc::no_such_file_or_directory)) << read.error().message();
        EXPECT_FALSE(syncsafe::open_own_file(folder / name)) << name;
        EXPECT_FALSE(syncsafe::is_own_file(folder / name)) << name;
        const auto lines = logs.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "WARN syncsafe syncsafe: " + (folder / name).string() + " is a link; treated as absent");
        for (const auto& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
    EXPECT_EQ(syncsafe::read_own_text(folder / "inside.txt").value_or("<failed>"), "inside");
    EXPECT_TRUE(syncsafe::is_own_file(folder / "inside.txt"));
    const fs::path fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(syncsafe::read_own_file(fifo).error().message(), "not a regular file");
    EXPECT_FALSE(syncsafe::is_own_file(folder));
}

}  // namespace
