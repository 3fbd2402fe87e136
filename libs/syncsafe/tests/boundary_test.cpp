#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "syncsafe/boundary.hpp"
#include "syncsafe/lock.hpp"
#include "syncsafe/open_input.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/seam.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// A profile with one session whose folder "linked" is a link to a folder outside, which holds a file
// of its own and a folder "kept" with one more.
struct Planted {
    testing_support::TempDir tmp;
    fs::path profile = tmp / "profile";
    fs::path outside = tmp / "outside";
    Planted() {
        fs::create_directories(profile / "sessions/real");
        tmp.write("outside/own.txt", "outside");
        tmp.write("outside/kept/file.txt", "kept");
        fs::create_directory_symlink(outside, profile / "sessions/linked");
        fs::create_symlink(outside / "own.txt", profile / "sessions/real/manifest.json.lock");
    }
    // Everything outside as it was planted.
    void expect_outside_untouched() const {
        std::size_t entries = 0;
        for (auto it = fs::recursive_directory_iterator(outside); it != fs::recursive_directory_iterator(); ++it) ++entries;
        EXPECT_EQ(entries, 3u);
        EXPECT_EQ(testing_support::read_file(tmp / "outside/own.txt"), "outside");
        EXPECT_EQ(testing_support::read_file(tmp / "outside/kept/file.txt"), "kept");
    }
};

struct Step {
    const char* name;
    std::function<bool(const Planted&)> run;  // true when the step succeeded
    const char* refused;                      // the path the warning names, relative to the profile
    const char* why = " is or passes through a link; refused";
};

void PrintTo(const Step& step, std::ostream* os) { *os << step.name; }

class LinkedPlaces : public ::testing::TestWithParam<Step> {};

// Each step of the store on a path through the linked folder (or onto a linked name) fails, warns
// once naming the path, and leaves everything outside as it was.
TEST_P(LinkedPlaces, AreRefusedWithOneWarningAndNothingOutsideChanges) {
    Planted p;
    syncsafe::Boundary boundary(p.profile);
    testing_support::LogLines logs;
    EXPECT_FALSE(GetParam().run(p));
    p.expect_outside_untouched();
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u) << (lines.size() > 1 ? lines[1] : "");
    EXPECT_EQ(lines[0], "WARN syncsafe syncsafe: " + (p.profile / GetParam().refused).string() + GetParam().why);
}

const fs::path kLinked = "sessions/linked";

INSTANTIATE_TEST_SUITE_P(
    Store, LinkedPlaces,
    ::testing::Values(
        Step{"write_atomic", [](const Planted& p) { return bool(syncsafe::write_atomic(p.profile / kLinked / "manifest.json", "{}")); },
             "sessions/linked/manifest.json"},
        Step{"write", [](const Planted& p) { return bool(syncsafe::write(p.profile / kLinked / "own.txt", "x")); },
             "sessions/linked/own.txt"},
        Step{"read", [](const Planted& p) { return bool(syncsafe::read(p.profile / kLinked / "own.txt")); }, "sessions/linked/own.txt"},
        Step{"append", [](const Planted& p) { return bool(syncsafe::open_append(p.profile / kLinked / "log.txt")); },
             "sessions/linked/log.txt"},
        Step{"create", [](const Planted& p) { return bool(syncsafe::create(p.profile / kLinked / "mic.wav")); },
             "sessions/linked/mic.wav"},
        Step{"create_dir_all", [](const Planted& p) { return bool(syncsafe::create_dir_all(p.profile / kLinked / "0002")); },
             "sessions/linked"},
        Step{"create_dir", [](const Planted& p) { return bool(syncsafe::create_dir(p.profile / kLinked / "0002")); },
             "sessions/linked/0002"},
        Step{"remove_file", [](const Planted& p) { return bool(syncsafe::remove_file(p.profile / kLinked / "own.txt")); },
             "sessions/linked/own.txt"},
        Step{"remove_dir_all", [](const Planted& p) { return bool(syncsafe::remove_dir_all(p.profile / kLinked / "kept")); },
             "sessions/linked/kept"},
        Step{"rename_out", [](const Planted& p) {
                 return bool(syncsafe::rename(p.profile / kLinked / "own.txt", p.profile / "sessions/real/own.txt"));
             },
             "sessions/linked/own.txt"},
        Step{"list", [](const Planted& p) { return bool(syncsafe::list_folder(p.profile / kLinked)); }, "sessions/linked"},
        Step{"linked_lock", [](const Planted& p) { return bool(syncsafe::lock_store(p.profile / "sessions/real/manifest.json")); },
             "sessions/real/manifest.json.lock"},
        Step{"linked_temp", [](const Planted& p) {
                 fs::create_symlink(p.outside / "own.txt", p.profile / "sessions/real/notes.md.tmp");
                 return bool(syncsafe::write_atomic(p.profile / "sessions/real/notes.md", "new"));
             },
             "sessions/real/notes.md.tmp", " is a link; not written"}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside every boundary the same steps follow links as the user made them.
TEST(Boundary, PathsOutsideEveryBoundaryFollowLinks) {
    Planted p;
    EXPECT_EQ(syncsafe::read(p.profile / kLinked / "own.txt").value_or("<failed>"), "outside");
    syncsafe::Boundary boundary(p.tmp / "elsewhere");
    EXPECT_TRUE(syncsafe::write(p.profile / kLinked / "new.txt", "x"));
    EXPECT_TRUE(fs::exists(p.outside / "new.txt"));
}

// The boundary folder itself may be a link; everything beneath it works as usual.
TEST(Boundary, TheBoundaryItselfMayBeALinkAndEveryStepWorksBeneathIt) {
    testing_support::TempDir tmp;
    fs::create_directories(tmp / "real");
    fs::create_directory_symlink(tmp / "real", tmp / "profile");
    syncsafe::Boundary boundary(tmp / "profile");
    const fs::path session = tmp / "profile/sessions/s1";
    ASSERT_TRUE(syncsafe::create_dir_all(session / "chunks/0001"));
    ASSERT_TRUE(syncsafe::write_atomic(session / "manifest.json", "{}"));
    ASSERT_TRUE(syncsafe::lock_store(session / "manifest.json"));
    ASSERT_TRUE(syncsafe::rename(session / "manifest.json", session / "copy.json"));
    EXPECT_EQ(syncsafe::read(session / "copy.json").value_or("<failed>"), "{}");
    auto listed = syncsafe::list_folder(session);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 3u);  // chunks, copy.json, manifest.json.lock
    ASSERT_TRUE(syncsafe::remove_dir_all(session));
    EXPECT_FALSE(fs::exists(tmp / "real/sessions/s1"));
}

// A tree removed beneath a boundary loses the links it holds, never what they point at.
TEST(Boundary, RemovingATreeRemovesItsLinksNotTheirTargets) {
    Planted p;
    syncsafe::Boundary boundary(p.profile);
    fs::create_directories(p.profile / "sessions/.trash/old/chunks");
    fs::create_directory_symlink(p.outside, p.profile / "sessions/.trash/old/chunks/0001");
    fs::create_symlink(p.outside / "own.txt", p.profile / "sessions/.trash/old/manifest.json");
    ASSERT_TRUE(syncsafe::remove_dir_all(p.profile / "sessions/.trash/old"));
    EXPECT_FALSE(fs::exists(p.profile / "sessions/.trash/old"));
    p.expect_outside_untouched();
}

// The folder of an atomic write is held from its temporary file to its rename: a swap of the folder
// for a link between the two leaves the new file in the folder that was checked.
TEST(Boundary, AFolderSwappedDuringAnAtomicWriteKeepsTheWriteInside) {
    Planted p;
    syncsafe::Boundary boundary(p.profile);
    const fs::path real = p.profile / "sessions/real";
    const fs::path moved = p.tmp / "profile/sessions/moved";
    syncsafe::seam::Scoped seam([&](syncsafe::seam::Step step, const fs::path&) {
        if (step == syncsafe::seam::Step::Rename && fs::exists(real) && !fs::is_symlink(real)) {
            fs::rename(real, moved);
            fs::create_directory_symlink(p.outside, real);
        }
        return 0;
    });
    ASSERT_TRUE(syncsafe::write_atomic(real / "manifest.json", "whole"));
    EXPECT_EQ(testing_support::read_file(moved / "manifest.json"), "whole");
    p.expect_outside_untouched();
}

// The boundary folder is opened once: exchanged for a link to an outside folder after that, every
// step still acts on the folder registered and nothing appears outside. A folder made after its
// registration is held from the first step that finds it.
TEST(Boundary, TheFolderExchangedForALinkAfterwardsKeepsEveryStepInside) {
    for (const bool made_later : {false, true}) {
        SCOPED_TRACE(made_later ? "made after the registration" : "made before");
        testing_support::TempDir tmp;
        const fs::path session = tmp / "session", moved = tmp / "moved", outside = tmp / "outside";
        fs::create_directories(outside);
        if (!made_later) fs::create_directories(session / "chunks/0001");
        syncsafe::Boundary boundary(session);
        if (made_later) {
            ASSERT_TRUE(syncsafe::create_dir_all(session / "chunks/0001"));
        }
        fs::rename(session, moved);
        fs::create_directory_symlink(outside, session);

        ASSERT_TRUE(syncsafe::write_atomic(session / "meeting.opus", "opus"));
        ASSERT_TRUE(syncsafe::write(session / "notes.md", "notes"));
        ASSERT_TRUE(syncsafe::open_append(session / "metrics.jsonl"));
        ASSERT_TRUE(syncsafe::create_dir_all(session / "chunks/0002"));
        ASSERT_TRUE(syncsafe::create_dir(session / "chunks/0003"));
        ASSERT_TRUE(syncsafe::sync_dir(session));
        auto listed = syncsafe::list_folder(session);
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->size(), 4u);  // chunks, meeting.opus, notes.md, metrics.jsonl
        auto held = syncsafe::open_folder(session);
        ASSERT_TRUE(held);
        struct stat a {}, b {};
        ASSERT_EQ(::fstat(held->fd(), &a), 0);
        ASSERT_EQ(::stat(moved.c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino);

        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_EQ(testing_support::read_file(moved / "meeting.opus"), "opus");
        EXPECT_TRUE(fs::is_directory(moved / "chunks/0003"));
    }
}

// On kernels without openat2 the walk by components refuses a link on the way just the same.
TEST(Boundary, TheWalkByComponentsRefusesEveryLink) {
    Planted p;
    const int root = ::open(p.profile.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    syncsafe::File held(root);
    for (const char* rel : {"sessions/linked", "sessions/linked/own.txt", "sessions/real/manifest.json.lock"}) {
        auto opened = syncsafe::detail::open_beneath_by_components(root, rel, O_RDONLY, 0);
        ASSERT_FALSE(opened) << rel;
        EXPECT_TRUE(syncsafe::leads_outside(opened.error())) << rel;
    }
}

}  // namespace
