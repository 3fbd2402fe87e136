/*
 * Checks how a relative name is placed under a folder without leaving it: first by its text alone,
 * then against real symbolic links in a temporary folder. An accepted name comes back as the
 * folder joined with that name, links left unresolved. Where a refusal's message is checked, it
 * ends in the name exactly as the caller gave it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "syncsafe/confine.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ConfinedPath, LexicalRule) {
    const fs::path dir = "/nowhere/sessions/s1";
    EXPECT_EQ(*syncsafe::confined_path(dir, "chunks/0001/mic.wav"), dir / "chunks/0001/mic.wav");
    EXPECT_EQ(*syncsafe::confined_path(dir, "chunks\\0001\\mic.wav"), dir / "chunks/0001/mic.wav");
    // "chunks/../../x.wav" goes down one folder and up two, so it ends beside s1.
    for (const char* bad : {"/etc/passwd", "../s2/mic.wav", "chunks/../../x.wav", "..", "C:\\x\\mic.wav", "\\\\srv\\share"}) {
        auto got = syncsafe::confined_path(dir, bad);
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(got.error().message(), std::string("path outside the folder: ") + bad);
    }
}

TEST(ConfinedPath, FollowsNoLinkOutOfTheFolder) {
    testing_support::TempDir tmp;
    const fs::path session = tmp / "session";
    tmp.write("outside/mic.wav", "x");
    tmp.write("session/chunks/0002/mic.wav", "x");
    fs::create_directory_symlink(tmp / "outside", session / "chunks/0001");
    fs::create_symlink("../0002/mic.wav", session / "chunks/0002/alias.wav");
    // The target does not exist, so this link could pass for a file not there yet, and a write
    // through it would create one outside.
    fs::create_symlink(tmp / "outside/missing.wav", session / "chunks/0002/dangling.wav");
    fs::create_symlink("loop", session / "loop");

    auto out = syncsafe::confined_path(session, "chunks/0001/mic.wav");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "path leads outside the folder through a link: chunks/0001/mic.wav");
    EXPECT_FALSE(syncsafe::confined_path(session, "chunks/0002/dangling.wav"));
    EXPECT_FALSE(syncsafe::confined_path(session, "loop/x.wav"));
    // Links that stay inside, and files not there yet, are fine.
    EXPECT_EQ(*syncsafe::confined_path(session, "chunks/0002/alias.wav"), session / "chunks/0002/alias.wav");
    EXPECT_EQ(*syncsafe::confined_path(session, "chunks/0003/new.wav"), session / "chunks/0003/new.wav");
}

}  // namespace
