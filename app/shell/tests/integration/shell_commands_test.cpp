// The shell and information commands, with a recording stand-in for `xdg-open` first in PATH.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/shell_app.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tamsu_app::test::ShellApp;

// An `xdg-open` that appends its arguments, one call per line, to a file.
class RecordingOpener {
public:
    RecordingOpener() {
        const fs::path script = bin.write("xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> \"" + (bin / "calls").string() + ".tmp\"\n"
                                                       "mv \"" + (bin / "calls").string() + ".tmp\" \"" + (bin / "calls").string() + "\"\n");
        // Without the execute bit the PATH search would not run this file.
        fs::permissions(script, fs::perms::owner_all);
    }
    // The recorded calls once the first has landed (bounded); empty when none came.
    std::string wait_for_calls() const {
        // The command's answer does not show that the script has run, so the result is polled for;
        // the steady clock keeps the limit independent of changes to the system time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(bin / "calls") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(bin / "calls") ? testing_support::read_file(bin / "calls") : std::string();
    }
    // The temporary file counts too, so a call that has started but not finished is noticed.
    bool called() const { return fs::exists(bin / "calls") || fs::exists(bin / "calls.tmp"); }

    // Must stay declared before `path`, whose initialiser reads this folder.
    testing_support::TempDir bin;
    app_core_test::ScopedEnv path{{"PATH", bin.path().string() + ":" + std::getenv("PATH")}};
};

TEST(ShellCommands, OnlyWebAddressesAreHandedToTheOpenerAsItsOneArgument) {
    ShellApp s;
    RecordingOpener opener;
    const std::string refused = R"("message":"config: only http(s) URLs may be opened")";
    // The last three come close to passing: an upper-case scheme, one slash too few, and a local
    // file.
    for (std::string url : {"ftp://example.org/x", "mailto:someone@example.org", "HTTPS://example.org", "http:/", "file:///etc/passwd"}) {
        SCOPED_TRACE(url);
        EXPECT_NE(s.run("open_external", json{{"url", url}}.dump()).find(refused), std::string::npos);
    }
    EXPECT_FALSE(opener.called());

    EXPECT_EQ(s.run("open_external", R"({"url":"https://example.org/a b?c=1;rm -rf x"})"), "null");
    // The leading 1 proves that the spaces and the semicolon did not split the address, as a shell
    // command line would have done.
    EXPECT_EQ(opener.wait_for_calls(), "1|https://example.org/a b?c=1;rm -rf x|");
}

TEST(ShellCommands, TheBareHttpPrefixPassesTheCheck) {
    ShellApp s;
    RecordingOpener opener;
    // One slash more than the refused `http:/`; no host is asked for.
    EXPECT_EQ(s.run("open_external", R"({"url":"http://"})"), "null");
    EXPECT_EQ(opener.wait_for_calls(), "1|http://|");
}

TEST(ShellCommands, OpenLogsDirRecreatesADeletedLogsFolder) {
    ShellApp s;
    RecordingOpener opener;
    const fs::path logs = s.profile() / "logs";
    fs::remove_all(logs);
    EXPECT_EQ(s.run("open_logs_dir"), json(logs.string()).dump());
    EXPECT_TRUE(fs::is_directory(logs));
    EXPECT_EQ(opener.wait_for_calls(), "1|" + logs.string() + "|");
}

TEST(ShellCommands, AMissingOpenerIsTheOpenError) {
    ShellApp s;
    testing_support::TempDir empty;
    // PATH is replaced here, not extended, so an `xdg-open` installed on the machine cannot be
    // found either.
    app_core_test::ScopedEnv path{{"PATH", empty.path().string()}};
    const std::string answer = s.run("open_profile_dir");
    EXPECT_NE(answer.find(R"("message":"config: open profile dir: No such file or directory")"), std::string::npos) << answer;
}

TEST(ShellCommands, TermsAndConsentAreRecordedInTheConfigurationFolder) {
    ShellApp s;
    EXPECT_EQ(s.run("eula_status"), "false");
    EXPECT_EQ(s.run("accept_eula"), "null");
    EXPECT_EQ(s.run("eula_status"), "true");
    // Overwriting the file behind the app's back shows that the status is read from disk each
    // time, and that a record with terms version 0 does not count as acceptance.
    s.home.write_config("eula.json", R"({"tos_version":0,"privacy_version":1,"accepted_at_unix_seconds":1})");
    EXPECT_EQ(s.run("eula_status"), "false");

    EXPECT_EQ(s.run("consent_status"), "false");
    EXPECT_EQ(s.run("accept_consent"), "null");
    EXPECT_EQ(s.run("consent_status"), "true");
    EXPECT_EQ(json::parse(testing_support::read_file(s.home.config_file("consent.json")))["version"], 1);
}

TEST(ShellCommands, EnvProfileDirAndBuildInfo) {
    ShellApp s;
    {
        // A variable that is set but empty answers like no folder at all.
        app_core_test::ScopedEnv env{{"TAMSU_PROFILE_DIR", ""}};
        EXPECT_EQ(s.run("env_profile_dir"), "null");
    }
    {
        app_core_test::ScopedEnv env{{"TAMSU_PROFILE_DIR", "/srv/meetings"}};
        EXPECT_EQ(s.run("env_profile_dir"), "\"/srv/meetings\"");
    }
    const std::string info = s.run("build_info");
    // The ordered parser keeps the keys as sent; plain `json` would sort them to sha, tagged,
    // version.
    const auto parsed = nlohmann::ordered_json::parse(info);
    std::vector<std::string> keys;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "sha", "tagged"}));
    EXPECT_EQ(parsed["version"], "1.3.0");
    EXPECT_EQ(parsed["tagged"], true);
    const std::string sha = parsed["sha"];
    EXPECT_EQ(sha.size(), 7u);
    EXPECT_EQ(sha.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(s.run("build_info"), info);
}

}  // namespace
