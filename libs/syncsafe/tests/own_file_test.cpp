#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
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

// A write into the folder never reaches the file a planted link leads to, symbolic or hard: it is
// refused, the outside file keeps its bytes, and the warning names the path alone. On the folder's
// own files the same writes do their work.
TEST(OwnFile, WritesRefuseALinkInTheFilesPlace) {
    struct Write {
        const char* name;
        const char* planted;  // where the link goes; the write itself is at "notes.md"
        std::function<syncsafe::Result<void>(const fs::path&)> run;
        const char* after;  // notes.md after the write on a folder without links
    };
    const Write writes[] = {
        {"append", "notes.md",
         [](const fs::path& p) -> syncsafe::Result<void> {
             auto f = syncsafe::open_own_append(p);
             if (!f) return std::unexpected(f.error());
             return f->write_all(std::string_view("new"));
         },
         "oldnew"},
        {"in place", "notes.md", [](const fs::path& p) { return syncsafe::write_own(p, "new"); }, "new"},
        {"atomic", "notes.md.tmp", [](const fs::path& p) { return syncsafe::write_atomic(p, "new"); }, "new"},
    };
    struct Plant {
        const char* name;
        void (*make)(const fs::path& target, const fs::path& at);
        const char* why;
    };
    const Plant plants[] = {
        {"symbolic", [](const fs::path& t, const fs::path& at) { fs::create_symlink(t, at); }, "is a link"},
        {"hard", [](const fs::path& t, const fs::path& at) { fs::create_hard_link(t, at); }, "has other names (a hard link)"},
    };
    for (const auto& w : writes) {
        for (const auto& plant : plants) {
            SCOPED_TRACE(std::string(w.name) + ", " + plant.name);
            testing_support::TempDir tmp;
            const fs::path target = tmp.write("outside/secret.txt", "secret");
            const fs::path file = tmp.write("session/notes.md", "old");
            if (std::string_view(w.planted) == "notes.md") fs::remove(file);
            const fs::path at = tmp / "session" / w.planted;
            plant.make(target, at);
            testing_support::LogLines logs;
            const auto done = w.run(file);
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().message(), at.string() + " " + plant.why + "; not written");
            EXPECT_EQ(testing_support::read_file(target), "secret");
            EXPECT_EQ(logs.matching("WARN syncsafe syncsafe: " + at.string() + " " + plant.why + "; not written").size(), 1u);
            for (const auto& line : logs.lines()) EXPECT_EQ(line.find(target.string()), std::string::npos) << line;
        }
        testing_support::TempDir tmp;
        const fs::path file = tmp.write("notes.md", "old");
        ASSERT_TRUE(w.run(file)) << w.name;
        EXPECT_EQ(testing_support::read_file(file), w.after) << w.name;
        ASSERT_TRUE(w.run(tmp / "fresh.md")) << w.name;
        EXPECT_EQ(testing_support::read_file(tmp / "fresh.md"), "new") << w.name;
    }
}

// A FIFO in the file's place is refused at once instead of waiting for a reader.
TEST(OwnFile, WritesRefuseAFifoWithoutWaiting) {
    testing_support::TempDir tmp;
    const fs::path fifo = tmp / "live.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(syncsafe::open_own_append(fifo).error().message(), "not a regular file");
    EXPECT_EQ(syncsafe::write_own(fifo, "x").error().message(), "not a regular file");
}

}  // namespace
