/*
 * Checks the small JSON records kept in the config directory: the two acceptances and the
 * bootstrap record that names the profile folder. Accepting writes a record and the status
 * functions read it back, turning a problem into a plain "not accepted". The bootstrap reader is
 * stricter and tells an absent file from a malformed one. Tests that need files plant and read
 * them through a ConfigHome, and one test takes the directory away instead.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app_core/consent.hpp"
#include "app_core/machine.hpp"
#include "support/config_home.hpp"

using namespace app_core::consent;
using app_core_test::ConfigHome;
using testing_support::read_file;

TEST(Eula, AcceptWritesTheIndentedRecordAndStatusFollows) {
    ConfigHome home;
    EXPECT_FALSE(eula_status());
    // The clock is read before and after accepting, and the recorded second must lie between the
    // two, ends included. The test therefore holds even if the second changes halfway.
    const auto before = app_core::machine::unix_now();
    ASSERT_TRUE(accept_eula());
    EXPECT_TRUE(eula_status());
    auto text = read_file(home.config_file("eula.json"));
    std::smatch m;
    // regex_match has to cover the whole text, so a changed key order, other indentation or a
    // trailing newline fails. The group captures the digits of the time, and m points into text,
    // which must stay alive while m is used.
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex("\\{\n  \"tos_version\": 1,\n  \"privacy_version\": 1,\n"
                                            "  \"accepted_at_unix_seconds\": (\\d+)\n\\}")))
        << text;
    EXPECT_GE(std::stoull(m[1]), before);
    EXPECT_LE(std::stoull(m[1]), app_core::machine::unix_now());
}

TEST(Eula, StatusReadsEveryProblemAsNotAccepted) {
    ConfigHome home;
    // Versions are a minimum: 2 and 3 pass where 1 is enough, but 0 does not. Unknown keys are
    // ignored, while a missing or repeated known key spoils the record. An array is read by
    // position, so [1, 1, 0] is complete and [1, 1] lacks the time. 4294967296 is 2^32, one past
    // what 32 unsigned bits hold.
    const std::pair<std::string, bool> cases[] = {
        {R"({"tos_version":1,"privacy_version":1,"accepted_at_unix_seconds":5})", true},
        {R"({"tos_version":2,"privacy_version":3,"accepted_at_unix_seconds":5})", true},
        {R"({"tos_version":1,"privacy_version":0,"accepted_at_unix_seconds":5})", false},
        {R"({"tos_version":1,"privacy_version":1,"accepted_at_unix_seconds":5,"note":[1,{}]})", true},
        {R"({"tos_version":1,"privacy_version":1})", false},
        {"[1, 1, 0]", true},
        {"[1, 1]", false},
        {R"({"tos_version":1,"tos_version":1,"privacy_version":1,"accepted_at_unix_seconds":5})", false},
        {R"({"tos_version":4294967296,"privacy_version":1,"accepted_at_unix_seconds":5})", false},
        {R"({"tos_version":-1,"privacy_version":1,"accepted_at_unix_seconds":5})", false},
        {"[1, 1, 0] \n", true},
        {"[1, 1, 0] x", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& [text, accepted] : cases) {
        // Each round overwrites the same file and expects a new answer, so the status must come
        // from disk every time and not from an earlier call.
        home.write_config("eula.json", text);
        EXPECT_EQ(eula_status(), accepted) << text;
    }
}

TEST(Consent, InvalidFileIsNotAcceptedAndIsReplacedByAccept) {
    ConfigHome home;
    home.write_config("consent.json", "{oops");
    EXPECT_FALSE(consent_status());
    ASSERT_TRUE(accept_consent());
    EXPECT_TRUE(consent_status());
    EXPECT_TRUE(read_file(home.config_file("consent.json")).starts_with("{\n  \"version\": 1,\n  \"accepted_at_unix_seconds\": "));
    // A well-formed record with too low a version takes back the acceptance made just above.
    home.write_config("consent.json", R"({"version":0,"accepted_at_unix_seconds":1})");
    EXPECT_FALSE(consent_status());
}

TEST(ConfigRecords, NoConfigDirectoryMeansNotAcceptedAndAcceptFails) {
    // With neither variable set there is nowhere to keep records. The status functions still
    // answer false, but accepting and reading the bootstrap report the error, so this case is not
    // mistaken for an absent record.
    app_core_test::ScopedEnv env{{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
    EXPECT_FALSE(eula_status());
    EXPECT_FALSE(consent_status());
    EXPECT_EQ(accept_eula().error().message(), "could not determine config directory");
    EXPECT_EQ(read_bootstrap().error().message(), "could not determine config directory");
}

TEST(Bootstrap, AbsentIsNoRecordMalformedIsAnErrorWithPosition) {
    ConfigHome home;
    // Two layers: the outer result says whether reading worked, the inner optional whether a
    // record exists. An absent file is a success with an empty optional.
    auto none = read_bootstrap();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    home.write_config("bootstrap.json", R"({"schema_version":1})");
    auto missing = read_bootstrap();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(syncsafe::Errc::invalid_data));
    EXPECT_TRUE(std::regex_match(missing.error().message(), std::regex("missing field `profile_dir` at line 1 column \\d+")))
        << missing.error().message();

    home.write_config("bootstrap.json", "{\n  \"schema_version\": 1,\n  \"profile_dir\": 7\n}");
    // Columns count from 1: two spaces, the 13 characters of the quoted key, a colon and a space
    // put the 7 at column 18.
    EXPECT_EQ(read_bootstrap().error().message(), "invalid type: integer `7`, expected path string at line 3 column 18");
}

TEST(Bootstrap, WriteEscapesTheFolderAndReadsBack) {
    ConfigHome home;
    ASSERT_TRUE(write_bootstrap("D:\\Meetings"));
    EXPECT_EQ(read_file(home.config_file("bootstrap.json")),
              "{\n  \"schema_version\": 1,\n  \"profile_dir\": \"D:\\\\Meetings\"\n}");
    auto back = read_bootstrap();
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->profile_dir, "D:\\Meetings");
    EXPECT_EQ((*back)->schema_version, 1u);

    // The byte 0xFF never occurs in UTF-8, so this folder cannot be written as a JSON string.
    auto bad = write_bootstrap(std::string("/media/\xff"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is(syncsafe::Errc::invalid_data));
    EXPECT_EQ(read_bootstrap().value()->profile_dir, "D:\\Meetings") << "a refused write leaves the old record";
}
