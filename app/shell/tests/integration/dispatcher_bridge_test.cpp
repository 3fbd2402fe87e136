// The loopback bridge hands the pages' calls to the same dispatcher the other shells use.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_core/state.hpp"
#include "support/command_runner.hpp"
#include "support/config_home.hpp"
#include "support/running_bridge.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "testing/temp_dir.hpp"

namespace tamsu_app {
namespace {

using json = nlohmann::json;

// A profile's commands behind a running bridge.
class DispatcherOverBridge : public ::testing::Test {
protected:
    // The body runs once all members exist, so home and the bridge are ready before the profile
    // and the dispatcher are set up.
    DispatcherOverBridge() {
        app.manage(std::make_shared<app_core::state::AppState>(home.root / "profile", app_core::settings::MachineScope{"bridge-test", {}}));
        app.manage(std::make_shared<app_core::state::VaultState>());
        b.bridge().set_dispatcher(make_dispatcher(app));
    }
    app_core_test::ConfigHome home;
    test::RunningBridge b;
    // Takes the bridge's address, so b has to be declared before it.
    AppHandle app{&b.bridge()};
};

TEST_F(DispatcherOverBridge, PagesReachTheCommandsThroughTheDispatcher) {

    auto info = b.invoke("build_info", "{}");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
    EXPECT_EQ(json::parse(info->body)["version"], "1.3.0");

    // Spawned: the HTTP answer waits for the task.
    auto status = b.invoke("init_vault", R"({"passphrase":"correct horse battery staple 9!"})");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, "null");
    // Depends on the init_vault call above having finished: the new vault both exists and is
    // already unlocked.
    EXPECT_EQ(b.invoke("vault_status", "{}")->body, R"({"vault_exists":true,"unlocked":true})");

    auto missing = b.invoke("Dedup", "{}");
    ASSERT_TRUE(missing);
    // This refusal is a bare JSON string, while the unavailable command below answers with an
    // object whose text is under message.
    EXPECT_EQ(json::parse(missing->body), "Command Dedup not found");
    auto bad = b.invoke("set_active_asr_model", "{}");
    ASSERT_TRUE(bad);
    // The empty arguments lack id, and the error names both the key and the command.
    EXPECT_EQ(json::parse(bad->body), "invalid args `id` for command `set_active_asr_model`: command set_active_asr_model missing required key id");
    // When no command is marked unavailable there is nothing to check, and this part is skipped.
    if (const CommandEntry* entry = test::first_unavailable()) {
        const std::string name(entry->name);
        auto later = b.invoke(name, "{}");
        ASSERT_TRUE(later);
        EXPECT_EQ(json::parse(later->body)["message"], "config: " + name + " is not available in this build yet");
    }
}

TEST_F(DispatcherOverBridge, ASaveGoesOnlyWhereThatWindowsSaveDialogPointed) {
    const std::string chosen = (home.root / "export" / "summary.md").string();
    // One body serves all three saves, so only the dialog's state and the calling window can
    // change the outcome.
    const std::string save = json{{"path", chosen}, {"contents", "# Summary\n"}}.dump();

    // Queued but never shown: nothing was chosen yet.
    auto c = b.client();
    ASSERT_EQ(c.Post("/shell/dialog", b.auth(), json(chosen).dump(), "application/json")->status, 200);
    EXPECT_EQ(json::parse(b.invoke("save_text_file", save)->body)["message"], "config: write: path was not chosen in the save dialog");
    // Showing the dialog consumes the queued answer and records the path as chosen for the calling
    // window.
    EXPECT_EQ(b.invoke("plugin:dialog|save", "{}")->body, json(chosen).dump());
    // The mini window's page did not choose it.
    EXPECT_EQ(json::parse(b.invoke("save_text_file", save, "mini")->body)["message"], "config: write: path was not chosen in the save dialog");
    // Neither refused save left even the parent folder behind.
    EXPECT_FALSE(std::filesystem::exists(home.root / "export"));
    // The same request now succeeds, and export is created on the way, as it did not exist a line
    // earlier.
    EXPECT_EQ(b.invoke("save_text_file", save)->body, "null");
    EXPECT_EQ(testing_support::read_file(chosen), "# Summary\n");
}

}  // namespace
}  // namespace tamsu_app
