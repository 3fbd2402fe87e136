/*
 * Exercises how the profile folder is chosen at start-up: the environment variable wins over the
 * bootstrap file, which wins over the platform default. An override that cannot be used does not
 * stop the choice; it travels in the result as override_failure, and a separate later call logs
 * it. Most cases run in a temporary home whose variables are restored by scoped objects, so their
 * order of construction matters.
 */
#include <gtest/gtest.h>

#include "app_core/consent.hpp"
#include "app_core/paths.hpp"
#include "support/config_home.hpp"
#include "support/log_capture.hpp"

namespace fs = std::filesystem;
using namespace app_core::paths;
using app_core_test::ConfigHome;
using app_core_test::ScopedEnv;

TEST(ProfileChoice, EnvironmentOverrideExpandsTildeAndCreatesSessions) {
    ConfigHome home;
    // A different folder goes into the bootstrap file first, so the result shows precedence and
    // not merely that the variable is read.
    ASSERT_TRUE(app_core::consent::write_bootstrap(home.root / "elsewhere"));
    ScopedEnv env{{"TAMSU_PROFILE_DIR", "~/Meetings"}};
    auto choice = choose_profile_dir();
    ASSERT_TRUE(choice) << choice.error();
    EXPECT_EQ(choice->dir, home.root / "home/Meetings") << "the variable wins over bootstrap.json";
    EXPECT_TRUE(fs::is_directory(home.root / "home/Meetings/sessions"));
    EXPECT_FALSE(choice->override_failure);
}

TEST(ProfileChoice, EmptyVariableFallsBackToBootstrap) {
    ConfigHome home;
    ASSERT_TRUE(app_core::consent::write_bootstrap("~/Library"));
    ScopedEnv env{{"TAMSU_PROFILE_DIR", ""}};
    EXPECT_EQ(choose_profile_dir().value().dir, home.root / "home/Library");
    EXPECT_TRUE(fs::is_directory(home.root / "home/Library/sessions"));
}

TEST(ProfileChoice, NothingSetGivesTheDefaultWithoutAWarning) {
    ConfigHome home;
    // Two layers: an error means an override exists but cannot be used, while success holding an
    // empty optional means none was asked for.
    auto override = profile_dir_override();
    ASSERT_TRUE(override);
    EXPECT_FALSE(*override);
    app_core_test::LogCapture logs;
    auto choice = choose_profile_dir().value();
    EXPECT_EQ(choice.dir, home.default_profile());
    EXPECT_TRUE(fs::is_directory(home.default_profile() / "sessions"));
    log_override_fallback(choice);
    EXPECT_TRUE(logs.lines().empty());
}

TEST(ProfileChoice, UnusableOverrideFallsBackToTheDefaultAndIsLoggedLater) {
    struct Case {
        const char* name;
        std::string bootstrap;
        std::optional<std::string> variable;
        std::string reason;
    };
    ConfigHome home;
    // The broken JSON is 19 characters long and its object is never closed, hence column 19. The
    // second folder would lie below a regular file, so creating it fails even for root.
    const Case cases[] = {
        {"malformed bootstrap", "{\"schema_version\":1", std::nullopt, "EOF while parsing an object at line 1 column 19"},
        {"uncreatable folder", "", (home.root.write("plain-file", "x") / "profile").string(), "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.bootstrap.empty()) home.write_config("bootstrap.json", c.bootstrap);
        ScopedEnv env{{"TAMSU_PROFILE_DIR", c.variable}};
        EXPECT_FALSE(profile_dir_override());
        auto choice = choose_profile_dir();
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->dir, home.default_profile());
        ASSERT_TRUE(choice->override_failure);
        EXPECT_EQ(choice->override_failure->message(), c.reason);
        // Capture starts after the choice is made, so the comparison covers just what
        // log_override_fallback writes.
        app_core_test::LogCapture logs;
        log_override_fallback(*choice);
        EXPECT_EQ(logs.lines(), (std::vector<std::string>{"WARN app_core::paths profile override could not be used (" + c.reason +
                                                        "); using the default profile " + home.default_profile().string()}));
        fs::remove(home.config_file("bootstrap.json"));
    }
}

TEST(ProfileChoice, NoUsableDefaultStopsStartUp) {
    // With neither a home nor an XDG folder there is nothing to build a default from, and the
    // choice itself becomes an error.
    ScopedEnv env{{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt},
                  {"TAMSU_PROFILE_DIR", std::nullopt}};
    EXPECT_EQ(choose_profile_dir().error(), "resolve platform default: could not determine platform-default profile directory");
}
