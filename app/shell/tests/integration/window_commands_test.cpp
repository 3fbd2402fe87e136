// The window and reminder commands over the loopback bridge (one 1920 x 1080 monitor at scale 1).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/command_runner.hpp"
#include "support/running_bridge.hpp"
#include "tamsu_app/windows.hpp"

namespace tamsu_app {
namespace {

using json = nlohmann::json;

class WindowCommands : public ::testing::Test {
protected:
    test::RunningBridge b;
    // Holds a pointer into b, so b has to stay declared above it: members are built in order and
    // destroyed in reverse.
    AppHandle app{&b.bridge()};
    std::vector<std::string> opened;
    void SetUp() override {
        app.manage(std::make_shared<ReminderState>());
        app.bus().listen(std::string(REMINDER_OPEN_EVENT), [this](std::string_view p) { opened.emplace_back(p); });
    }
    std::string run(std::string name, std::string args = "{}") { return test::run(app, std::move(name), std::move(args)); }
    // Returns a snapshot, so call it again after a command. The label must name a created window,
    // because the result is dereferenced directly.
    WindowState window(std::string_view label) { return *b.bridge().window_state(label); }
};

TEST_F(WindowCommands, TheMiniBarAndTheMainWindowTakeTurns) {
    EXPECT_EQ(run("show_mini_window"), "null");
    EXPECT_TRUE(window("mini").visible && window("mini").focused);
    EXPECT_FALSE(window("main").visible);
    // Showing it twice must reuse the window: the label list below still has one "mini".
    EXPECT_EQ(run("show_mini_window"), "null");
    EXPECT_EQ(b.bridge().window_labels(), (std::vector<std::string>{"main", "mini"}));
    EXPECT_EQ(window("mini").width, 320);
    EXPECT_EQ(window("mini").height, 108);

    EXPECT_EQ(run("show_main_window"), "null");
    EXPECT_FALSE(window("mini").visible);
    EXPECT_TRUE(window("main").visible && window("main").focused);
}

TEST_F(WindowCommands, AReminderIsPlacedTopRightShownAndItsTitleKept) {
    EXPECT_EQ(run("reminder_payload"), "null");
    EXPECT_EQ(run("reminder_action", R"({"open":false})"), "null");  // never created: still null
    EXPECT_EQ(run("show_reminder_window", R"({"title":"Weekly \"sync\""})"), "null");
    const auto card = window("reminder");
    EXPECT_TRUE(card.visible && card.focused);
    EXPECT_EQ(card.x, 1604);
    EXPECT_EQ(card.y, 16);
    EXPECT_EQ(run("reminder_payload"), R"("Weekly \"sync\"")");

    EXPECT_EQ(run("reminder_action", R"({"open":false})"), "null");
    EXPECT_FALSE(window("reminder").visible);
    // Dismissing with open false hides the card without an event; the open true further down sends
    // one.
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(run("show_reminder_window", R"({"title":"Standup"})"), "null");
    EXPECT_EQ(run("reminder_action", R"({"open":true})"), "null");
    EXPECT_FALSE(window("reminder").visible);
    EXPECT_EQ(opened, std::vector<std::string>{"null"});
    EXPECT_EQ(run("reminder_payload"), R"("Standup")");
    EXPECT_EQ(run("reminder_action", "{}"),
              "error: " + json("invalid args `open` for command `reminder_action`: command reminder_action missing required key open").dump());
}

TEST_F(WindowCommands, ClosingTheMiniBarHidesItAndClosingTheCardIsRefused) {
    ASSERT_EQ(run("show_mini_window"), "null");
    // True means the close was dealt with here and the window is kept: hidden for the mini bar,
    // still visible for the card. The main window's false means its close is not intercepted.
    EXPECT_TRUE(on_close_requested(b.bridge(), "mini"));
    EXPECT_FALSE(window("mini").visible);
    EXPECT_TRUE(window("main").visible && window("main").focused);
    ASSERT_EQ(run("show_reminder_window", R"({"title":"x"})"), "null");
    EXPECT_TRUE(on_close_requested(b.bridge(), "reminder"));
    EXPECT_TRUE(window("reminder").visible);
    EXPECT_FALSE(on_close_requested(b.bridge(), "main"));
}

TEST(ReminderPosition, TopRightCornerOfTheMonitorInPhysicalPixels) {
    EXPECT_EQ(reminder_position({"a", 0, 0, 1920, 1080, 1.0}, 300.0), std::make_pair(1604, 16));
    // With no width given 300 is used, and both it and the margin of 16 are scaled: 1920 - 300 x
    // 1.5 - 16 x 1.5 = 1920 - 450 - 24 = 1446, with y at 24.
    EXPECT_EQ(reminder_position({"a", 0, 0, 1920, 1080, 1.5}, std::nullopt), std::make_pair(1446, 24));
    // The monitor's own origin counts: x is 1920 + 2560 - 300 - 16 = 4164 and y is -200 + 16 =
    // -184, so a negative coordinate is a valid result.
    EXPECT_EQ(reminder_position({"b", 1920, -200, 2560, 1440, 1.0}, 300.0), std::make_pair(1920 + 2560 - 316, -184));
}

}  // namespace
}  // namespace tamsu_app
