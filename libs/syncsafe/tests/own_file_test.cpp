#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "syncsafe/boundary.hpp"
#include "syncsafe/file_stamp.hpp"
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

struct Write {
    const char* name;
    const char* planted;  // the name the write opens; the write itself is at "notes.md"
    std::function<syncsafe::Result<void>(const fs::path&)> run;
    const char* after;  // notes.md after the write on a folder without anything planted
};

syncsafe::Result<void> append_new(const fs::path& p) {
    auto f = syncsafe::open_append(p);
    if (!f) return std::unexpected(f.error());
    return f->write_all(std::string_view("new"));
}

syncsafe::Result<void> create_new(const fs::path& p) {
    auto f = syncsafe::create(p);
    if (!f) return std::unexpected(f.error());
    return f->write_all(std::string_view("new"));
}

const Write kWrites[] = {
    {"append", "notes.md", append_new, "oldnew"},
    {"create", "notes.md", create_new, "new"},
    {"in place", "notes.md", [](const fs::path& p) { return syncsafe::write(p, "new"); }, "new"},
    {"atomic", "notes.md.tmp", [](const fs::path& p) { return syncsafe::write_atomic(p, "new"); }, "new"},
};

struct Plant {
    const char* name;
    // Plants at `at`; what it answers is held open for the write.
    syncsafe::File (*make)(const fs::path& target, const fs::path& at);
    const char* why;          // the warning's words after the path
    bool message_names_path;  // the error is "<path> <why>" (else the readers' "not a regular file")
};

syncsafe::File fifo_at(const fs::path& at) {
    EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0);
    return {};
}

const Plant kPlants[] = {
    {"symbolic", [](const fs::path& t, const fs::path& at) { fs::create_symlink(t, at); return syncsafe::File(); }, "is a link", true},
    {"hard", [](const fs::path& t, const fs::path& at) { fs::create_hard_link(t, at); return syncsafe::File(); },
     "has other names (a hard link)", true},
    // Without a reader an open for writing would wait for one; with one it opens, and is refused all the same.
    {"fifo", [](const fs::path&, const fs::path& at) { return fifo_at(at); }, "is not a regular file", false},
    {"fifo with a reader",
     [](const fs::path&, const fs::path& at) {
         fifo_at(at);
         return syncsafe::File(::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
     },
     "is not a regular file", false},
};

// Every writer of the store, with a link, a second name or a FIFO in the place of the file it opens:
// refused at once with one warning that names the path alone, the outside file keeps its bytes and
// nothing is truncated. On the folder's own files the same writes do their work.
TEST(OwnFile, EveryWriterRefusesWhatIsPlantedInTheFilesPlace) {
    for (const auto& w : kWrites) {
        for (const auto& plant : kPlants) {
            SCOPED_TRACE(std::string(w.name) + ", " + plant.name);
            testing_support::TempDir tmp;
            const fs::path target = tmp.write("outside/secret.txt", "secret");
            const fs::path file = tmp.write("session/notes.md", "old");
            if (std::string_view(w.planted) == "notes.md") fs::remove(file);
            const fs::path at = tmp / "session" / w.planted;
            const syncsafe::File reader = plant.make(target, at);
            testing_support::LogLines logs;
            const auto done = w.run(file);
            ASSERT_FALSE(done);
            EXPECT_TRUE(syncsafe::is_refused_write(done.error()));
            const std::string words = at.string() + " " + plant.why + "; not written";
            EXPECT_EQ(done.error().message(), plant.message_names_path ? words : "not a regular file");
            EXPECT_EQ(testing_support::read_file(target), "secret");
            const auto lines = logs.lines();
            ASSERT_EQ(lines.size(), 1u) << (lines.size() > 1 ? lines[1] : "");
            EXPECT_EQ(lines[0], "WARN syncsafe syncsafe: " + words);
            EXPECT_EQ(lines[0].find(target.string()), std::string::npos);
        }
        testing_support::TempDir tmp;
        const fs::path file = tmp.write("notes.md", "old");
        ASSERT_TRUE(w.run(file)) << w.name;
        EXPECT_EQ(testing_support::read_file(file), w.after) << w.name;
        ASSERT_TRUE(w.run(tmp / "fresh.md")) << w.name;
        EXPECT_EQ(testing_support::read_file(tmp / "fresh.md"), "new") << w.name;
    }
}

// A file the user names is written where the name leads outside every boundary, a link or a file
// with other names included, as the user chose; a FIFO is refused there too. Beneath a boundary it
// is written as every other file.
TEST(OwnFile, AFileTheUserChoseIsWrittenAsNamedOutsideEveryBoundary) {
    testing_support::TempDir tmp;
    const fs::path target = tmp.write("real/notes.md", "old");
    fs::create_symlink(target, tmp / "linked.md");
    fs::create_hard_link(target, tmp / "second.md");
    ASSERT_TRUE(syncsafe::write_chosen(tmp / "linked.md", "via link"));
    EXPECT_EQ(testing_support::read_file(target), "via link");
    ASSERT_TRUE(syncsafe::write_chosen(tmp / "second.md", "second name"));
    EXPECT_EQ(testing_support::read_file(target), "second name");
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(syncsafe::write_chosen(tmp / "pipe", "x").error().message(), "not a regular file");

    syncsafe::Boundary boundary(tmp.path());
    testing_support::LogLines logs;
    EXPECT_FALSE(syncsafe::write_chosen(tmp / "linked.md", "refused"));
    EXPECT_FALSE(syncsafe::write_chosen(tmp / "second.md", "refused"));
    EXPECT_EQ(testing_support::read_file(target), "second name");
    EXPECT_EQ(logs.lines().size(), 2u);
}

// A file created new never replaces anything at its name, whatever it is, and leaves no temporary
// file behind when refused.
TEST(OwnFile, ACreatedFileReplacesNothing) {
    testing_support::TempDir tmp;
    ASSERT_TRUE(syncsafe::write_atomic_new(tmp / "keys.json", "new"));
    EXPECT_EQ(testing_support::read_file(tmp / "keys.json"), "new");
    const fs::path outside = tmp.write("outside.txt", "outside");
    fs::create_directory(tmp / "folder");
    fs::create_symlink(outside, tmp / "link");
    fs::create_symlink(tmp / "missing", tmp / "dangling");
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    for (const char* name : {"keys.json", "folder", "link", "dangling", "pipe"}) {
        SCOPED_TRACE(name);
        const auto before = syncsafe::link_stamp_of(tmp / name);
        const auto done = syncsafe::write_atomic_new(tmp / name, "replaced");
        ASSERT_FALSE(done);
        EXPECT_TRUE(done.error().is(std::errc::file_exists)) << done.error().message();
        EXPECT_EQ(syncsafe::link_stamp_of(tmp / name), before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / (std::string(name) + ".tmp"))));
    }
    EXPECT_EQ(testing_support::read_file(tmp / "keys.json"), "new");
    EXPECT_EQ(testing_support::read_file(outside), "outside");
}

}  // namespace
