// The tray over the loopback bridge: its items, the tooltip that follows "recording:state", and the
// menu's reveal of the main window.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/running_bridge.hpp"
#include "tamsu_app/tray.hpp"

namespace tamsu_app {
namespace {

using json = nlohmann::json;

// Reads the state over HTTP on each call and keeps only the tray part. The result is a copy, so a
// value fetched before an event goes stale and a check made after an emit has to ask again.
json tray_state(test::RunningBridge& b) { return json::parse(b.client().Get("/shell/state", b.auth())->body)["tray"]; }

TEST(TrayOverBridge, ItemsAndATooltipThatFollowsTheRecorder) {
    test::RunningBridge b;
    AppHandle app(&b.bridge());
    ASSERT_TRUE(install_tray(app));
    auto tray = tray_state(b);
    EXPECT_EQ(tray["tooltip"], "Tamsu — idle");
    ASSERT_EQ(tray["items"].size(), 2u);
    EXPECT_EQ(tray["items"][0]["id"], "tray_show");
    EXPECT_EQ(tray["items"][0]["text"], "Show Tamsu");
    EXPECT_EQ(tray["items"][1]["id"], "tray_quit");
    EXPECT_EQ(tray["items"][1]["text"], "Quit");

    // The payload text carries its own quotes. The paused row has three on each side and is still
    // recognised, so surplus quotes do not matter, but case does: "Recording" gives idle. That row
    // comes straight after paused, so its idle tooltip cannot be left over from the step before.
    const std::pair<std::string, std::string> steps[] = {
        {R"("recording")", "Tamsu — recording"}, {R"("""paused""")", "Tamsu — paused"}, {R"("Recording")", "Tamsu — idle"}, {R"("stopped")", "Tamsu — idle"}};
    for (const auto& [payload, tooltip] : steps) {
        (void)app.bus().emit(std::string(RECORDING_STATE_EVENT), payload);
        EXPECT_EQ(tray_state(b)["tooltip"], tooltip) << payload;
    }
}

TEST(TrayOverBridge, ShowHidesTheMiniBarAndBringsTheMainWindowForward) {
    test::RunningBridge b;
    AppHandle app(&b.bridge());
    ASSERT_TRUE(install_tray(app));
    WindowConfig mini;
    mini.label = "mini";
    ASSERT_TRUE(b.bridge().create_window(mini));
    // Sets up the reverse of what the menu item must produce: the mini bar focused and the main
    // window hidden.
    ASSERT_TRUE(b.bridge().focus_window("mini"));
    ASSERT_TRUE(b.bridge().hide_window("main"));

    EXPECT_EQ(b.client().Post("/shell/tray?item=tray_show", b.auth(), "", "text/plain")->status, 200);
    EXPECT_FALSE(b.bridge().window_state("mini")->visible);
    const auto main = b.bridge().window_state("main");
    EXPECT_TRUE(main->visible && main->focused);
}

}  // namespace
}  // namespace tamsu_app
