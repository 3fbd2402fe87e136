/*
 * Checks how the profile, session and config folders are derived from environment variables, user
 * text and session ids. The table tests compare returned paths, while the others work in a
 * temporary folder and also look at what the calls created on disk. HOME and the XDG variables
 * belong to the whole process, so each case sets the ones it depends on through a ScopedEnv in its
 * own block, with nullopt for an unset variable.
 */
#include <gtest/gtest.h>

#include "app_core/paths.hpp"
#include "support/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using app_core_test::ScopedEnv;
using namespace app_core::paths;

// A tilde is replaced only when it is the whole text or a forward slash follows it: "~/a/b" gives
// "/home/ann/a/b". Another user's home, a backslash form and a tilde further along come back
// unchanged.
TEST(ExpandTilde, OnlyTildeAndTildeSlash) {
    ScopedEnv env{{"HOME", "/home/ann"}};
    const std::pair<std::string, fs::path> cases[] = {
        {"~", "/home/ann"},
        {"~/Meetings", "/home/ann/Meetings"},
        {"~/a/b", "/home/ann/a/b"},
        {"~\\Meetings", "~\\Meetings"},
        {"~bob/x", "~bob/x"},
        {"/abs/~/x", "/abs/~/x"},
        {"rel", "rel"},
        {std::string("~/\xff"), std::string("~/\xff")},  // not UTF-8: unchanged
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(expand_tilde(in), out) << in;
}

TEST(ExpandTilde, UnsetHomeLeavesTheText) {
    ScopedEnv env{{"HOME", std::nullopt}};
    EXPECT_EQ(expand_tilde("~/Meetings"), fs::path("~/Meetings"));
    EXPECT_EQ(expand_tilde("~"), fs::path("~"));
}

// Both kinds of slash separate components, and a trailing slash or "." is skipped, so "abc/."
// still names abc. A last component of ".." gives _invalid_ instead of falling back to the one
// before it.
TEST(SessionDir, OnlyTheLastComponentNamesTheFolder) {
    const fs::path p = "/prof";
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc"},       {"x/y/abc", "abc"},     {"../../evil", "evil"}, {"C:\\x\\y", "y"},
        {"abc/", "abc"},      {"abc/.", "abc"},       {"", "_invalid_"},      {".", "_invalid_"},
        {"..", "_invalid_"},  {"a/..", "_invalid_"},  {"///", "_invalid_"},   {std::string("\xc3"), "_invalid_"},
    };
    for (const auto& [id, folder] : cases) EXPECT_EQ(session_dir(p, id), p / "sessions" / folder) << id;
}

// A link is judged by where it leads: alias stays inside sessions and keeps its own name, while
// out and dangling lead elsewhere. A folder that does not exist yet, such as new, is accepted.
TEST(SessionDir, AFolderThatLinksOutOfSessionsCountsAsAbsent) {
    testing_support::TempDir dir;
    const fs::path profile = dir.path() / "profile";
    const fs::path sessions = profile / "sessions";
    fs::create_directories(sessions / "real");
    fs::create_directories(dir.path() / "outside");
    fs::create_directory_symlink(dir.path() / "outside", sessions / "out");
    // A relative link is resolved from the folder that holds it, so this one climbs from sessions
    // past the profile to the temporary root.
    fs::create_directory_symlink("../..", sessions / "up");
    fs::create_directory_symlink("real", sessions / "alias");
    fs::create_directory_symlink(dir.path() / "missing", sessions / "dangling");
    const std::pair<std::string, std::string> cases[] = {
        {"real", "real"}, {"alias", "alias"}, {"new", "new"}, {"out", "_invalid_"}, {"x/out", "_invalid_"}, {"up", "_invalid_"}, {"dangling", "_invalid_"},
    };
    for (const auto& [id, folder] : cases) EXPECT_EQ(session_dir(profile, id), sessions / folder) << id;
}

TEST(FixedPaths, JoinNamesUnderTheProfile) {
    EXPECT_EQ(models_dir("/p"), fs::path("/p/models"));
    EXPECT_EQ(logs_dir("/p"), fs::path("/p/logs"));
    EXPECT_EQ(settings_path("/p"), fs::path("/p/settings.json"));
}

TEST(PlatformDefault, XdgDataHomeOrHomeLocalShare) {
    testing_support::TempDir t;
    {
        ScopedEnv env{{"XDG_DATA_HOME", (t / "data").string()}, {"HOME", (t / "home").string()}};
        auto d = platform_default_profile_dir();
        ASSERT_TRUE(d) << d.error().message();
        EXPECT_EQ(*d, t / "data/tamsu");
        EXPECT_TRUE(fs::is_directory(t / "data/tamsu/sessions"));
        // A second call finds the folder and only makes sure of sessions/.
        fs::remove(t / "data/tamsu/sessions");
        ASSERT_TRUE(platform_default_profile_dir());
        EXPECT_TRUE(fs::is_directory(t / "data/tamsu/sessions"));
    }
    {
        // A relative XDG value is ignored, as the base-directory rules say.
        ScopedEnv env{{"XDG_DATA_HOME", "relative"}, {"HOME", (t / "home").string()}};
        EXPECT_EQ(platform_default_profile_dir().value(), t / "home/.local/share/tamsu");
    }
    {
        ScopedEnv env{{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}};
        auto d = platform_default_profile_dir();
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().message(), "could not determine platform-default profile directory");
    }
}

TEST(ConfigDir, XdgConfigHomeOrHomeConfig) {
    testing_support::TempDir t;
    {
        ScopedEnv env{{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", t.path().string()}};
        EXPECT_EQ(config_dir().value(), t / ".config/tamsu");
        EXPECT_TRUE(fs::is_directory(t / ".config/tamsu"));
    }
    {
        ScopedEnv env{{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}};
        EXPECT_EQ(config_dir().error().message(), "could not determine config directory");
    }
    {
        // The config home lies below a regular file, so creating the folder fails; the system's
        // error code must reach the caller instead of the fixed message above.
        ScopedEnv env{{"XDG_CONFIG_HOME", (t.write("file", "x") / "cfg").string()}};
        EXPECT_TRUE(config_dir().error().is(std::errc::not_a_directory));
    }
}
