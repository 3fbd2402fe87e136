// A meeting reminder in the real window: a feed on 127.0.0.1 holds a meeting starting in 30 s, the main
// page's scheduler raises the reminder window (300 wide, top right) with the card drawn, and "Open"
// brings the hidden main window back on the record view filled from the event.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "support/program_window.hpp"
#include "testing/fake_provider.hpp"

namespace platform_linux {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace test_page;

// Turns Unix seconds into the UTC date-time form of iCalendar: 0 gives 19700101T000000Z. gmtime_r
// keeps the local time zone out of it, which the closing Z requires, and the 16 characters with
// their terminator fit the buffer.
std::string ics_utc(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y%m%dT%H%M%SZ", &tm);
    return out;
}

// Pixels of the rectangle within a small distance of COLOUR.
int pixels_near(const Image& image, Rect r, uint32_t colour) {
    // The distance is the sum of the red, green and blue differences, with the top byte ignored.
    // Against 0xF2A900 the colour 0xF0B000 is 2 + 7 + 0 = 9 away and counts as near.
    auto near = [&](uint32_t a) {
        auto d = [&](int shift) { return std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((colour >> shift) & 255)); };
        return d(16) + d(8) + d(0) < 40;
    };
    int n = 0;
    // The rectangle is cut to the image, since an element's box may reach past the picture. An
    // empty or wholly outside rectangle gives 0.
    for (int y = std::max(r.y0, 0); y < std::min(r.y1, image.height()); ++y)
        for (int x = std::max(r.x0, 0); x < std::min(r.x1, image.width()); ++x) n += near(image.at(x, y));
    return n;
}

// A label without a window state counts as not visible, so this can be polled before the window
// exists and after it has gone.
bool visible(WebKitShell& shell, std::string_view label) {
    auto s = shell.window_state(label);
    return s && s->visible;
}

// Polls from C++, for conditions that no single page can answer. The condition is tested before
// the deadline, so it runs at least once and returns without a sleep when it already holds.
bool wait_for(const std::function<bool()>& holds, std::chrono::milliseconds bound = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST(ReminderWindow, AMeetingDueRaisesTheCardTopRightAndOpenShowsTheMainWindow) {
    // Both ends of the meeting are counted from this one reading: it starts 30 s later and ends at
    // 1830 s, half an hour long.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    testing_support::FakeProvider feed;
    feed.on("GET", "/team.ics",
            {{200,
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tamsu tests//EN\r\nBEGIN:VEVENT\r\nUID:design-1\r\nDTSTART:" + ics_utc(now + 30) +
                  "\r\nDTEND:" + ics_utc(now + 1830) + "\r\nSUMMARY:Design review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
              "text/calendar"}});
    FreshUser user;
    drive_program(user.profile(), "", [&](WebKitShell& shell) {
        // The gates, the profile and the vault come before the calendar calls, and each step is an
        // ASSERT because the later ones build on it.
        for (const char* gate : {"accept_eula", "accept_consent"}) ASSERT_EQ(invoke(shell, gate)[0], 200) << gate;
        ASSERT_EQ(invoke(shell, "bootstrap_set", {{"profileDir", user.profile().string()}})[0], 200);
        ASSERT_EQ(invoke(shell, "init_vault_machine_mode")[0], 200);
        ASSERT_EQ(invoke(shell, "add_calendar_subscription", {{"req", {{"name", "Team"}, {"url", feed.base_url() + "/team.ics"}}}})[0], 200);
        ASSERT_EQ(invoke(shell, "refresh_calendars")[0], 200);
        // The root walks the gates and reads the calendar flag at load: a reload finds them passed and the subscription.
        ASSERT_EQ(page(shell, "setTimeout(() => location.reload(), 0); return true;"), true);
        ASSERT_TRUE(until(shell, "document.querySelector('.rail .nav-item[data-key=calendar]')"));
        ASSERT_TRUE(wait_for([&] { return visible(shell, "reminder"); })) << "the reminder window did not show";
        // The page is questioned only once its window has loaded. The title is then polled
        // separately, because the card is filled in after the load; until it exists, the ?. yields
        // undefined and the comparison is false.
        ASSERT_TRUE(shell.wait_until_loaded("reminder", 30s));
        ASSERT_TRUE(until(shell, "document.querySelector('.reminder__title')?.textContent === 'Design review'", 60s, "reminder"));

        auto state = shell.window_state("reminder");
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(state->width, 300);
        EXPECT_EQ(state->height, 116);
        auto monitor = shell.window_monitor("reminder");
        ASSERT_TRUE(monitor) << monitor.error();
        // The margin of 16 is multiplied by the monitor's scale. On a monitor at x 0, 1280 wide
        // with scale 1, the right edge belongs at 1264, so a 300 wide window starts at 964, give
        // or take 2.
        EXPECT_NEAR(state->x + state->width, monitor->x + monitor->width - 16 * monitor->scale, 2) << state->x;
        EXPECT_NEAR(state->y, monitor->y + 16 * monitor->scale, 2) << state->y;

        // The card is drawn: the title's ink and the gold "Open" button.
        auto png = shell.snapshot_png("reminder");
        ASSERT_TRUE(png) << png.error();
        Image image(*png);
        ASSERT_TRUE(image.ok());
        fs::create_directories(TAMSU_TEST_ARTEFACTS);
        // Written ahead of the pixel checks, so that a failing run leaves the picture to look at.
        std::ofstream(fs::path(TAMSU_TEST_ARTEFACTS) / "reminder-card.png", std::ios::binary) << *png;
        EXPECT_GT(dark_pixels(image, rect_of(shell, ".reminder__title", "reminder")), 30);
        EXPECT_GT(pixels_near(image, rect_of(shell, ".reminder__btn--open", "reminder"), 0xF2A900), 100) << "the Open button is not gold";

        // With the main window hidden and confirmed so, its return can be put down to the click on
        // "Open".
        ASSERT_TRUE(shell.hide_window("main"));
        ASSERT_FALSE(visible(shell, "main"));
        ASSERT_EQ(page(shell, "document.querySelector('.reminder__btn--open').click(); return true;", "reminder"), true);
        // Both halves must hold at the same poll: the main window shown and the reminder hidden or
        // closed.
        EXPECT_TRUE(wait_for([&] { return visible(shell, "main") && !visible(shell, "reminder"); })) << "Open did not bring the main window back";
        EXPECT_TRUE(until(shell, "document.querySelector('.rec-start__title')?.value === 'Design review'"));
    });
}

}  // namespace
}  // namespace platform_linux
