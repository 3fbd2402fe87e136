// Every name of the command table answers, within a bound, in a fresh profile, and every one has its
// operation in this build (one without would answer the text that it is not available yet).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_core/commands/update/update_check.hpp"
#include "app_core/mcp/server.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_app.hpp"
#include "testing/temp_dir.hpp"

namespace {

using nlohmann::json;
using tamsu_app::test::PendingCall;
using tamsu_app::test::ShellApp;

TEST(AllCommands, Every149NamesAnswersWithinABound) {
    ShellApp s;
    // Nothing leaves the machine: the opener is a no-op and the update service a closed local port.
    testing_support::TempDir bin;
    const auto opener = bin.write("xdg-open", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    app_core_test::ScopedEnv env{{"PATH", bin.path().string() + ":" + std::getenv("PATH")},
                                 {"TAMSU_MODEL_HUB_URL", "http://127.0.0.1:9/hub"},
                                 {"TAMSU_WHISPER_MODEL_DIR", std::nullopt},
                                 {"TAMSU_PARAKEET_MODEL_DIR", std::nullopt}};
    s.app.manage(std::make_shared<app_core::commands::update::UpdateCheckOptions>(
        app_core::commands::update::UpdateCheckOptions{"http://127.0.0.1:9/updates", std::chrono::seconds(5)}));
    s.app.manage(std::make_shared<app_core::mcp::server::McpHandle>());  // disabled in a fresh profile: nothing listens

    std::vector<std::pair<const tamsu_app::CommandEntry*, PendingCall>> calls;
    for (const auto& e : tamsu_app::command_table()) calls.emplace_back(&e, s.start(std::string(e.name)));
    std::size_t unavailable = 0;
    for (auto& [entry, pending] : calls) {
        SCOPED_TRACE(std::string(entry->name));
        const std::string answer = pending.wait(std::chrono::seconds(60));
        ASSERT_NE(answer, "<no answer>");
        if (!tamsu_app::command_available(*entry)) {
            ++unavailable;
            ASSERT_TRUE(answer.starts_with("error: "));
            EXPECT_EQ(json::parse(answer.substr(7))["message"], "config: " + tamsu_app::not_available_text(entry->name));
        }
    }
    EXPECT_EQ(unavailable, 0u);
    EXPECT_EQ(s.shell.restarts(), 0u);
}

}  // namespace
