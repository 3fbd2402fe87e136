// The start-up gates in the real window: the terms and unlock screens as drawn, and the set-up wizard's
// level bar following the back end's meter of a microphone on a private sound server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/program_window.hpp"
#include "testing/pulse_harness.hpp"

namespace platform_linux {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace tamsu_app;
using namespace std::chrono_literals;
using namespace test_page;

constexpr const char* PASS = "violet-harbour-57-Quokka-tangent";

TEST(GatesWindow, TermsAndUnlockScreensAsDrawn) {
    FreshUser user;
    drive_program(user.profile(), "unix:" + (user.profile() / "no-sound-server").string(), [&](WebKitShell& shell) {
        ASSERT_TRUE(until(shell, "document.querySelector('.gate--eula')"));
        EXPECT_EQ(text_of(shell, ".gate--eula .h1"), "Terms & Privacy");
        EXPECT_EQ(text_of(shell, ".doc-tab.is-on"), "Terms of Service");
        EXPECT_EQ(text_of(shell, ".gate--eula button.gate__go"), "Check the box to continue");
        {
            auto image = snapshot(shell);
            ASSERT_TRUE(image);
            // A centred column of at most 720 px whose document pane is drawn on the surface colour with text in it.
            const Rect pane = rect_of(shell, ".terms__doc");
            EXPECT_LE(pane.x1 - pane.x0, 720);
            EXPECT_NEAR(pane.x0, 1100 - pane.x1, 2);
            const Rect inside{pane.x0 + 4, pane.y0 + 4, pane.x1 - 4, pane.y1 - 4};
            EXPECT_GT(count_colour(*image, inside, kSurface), (inside.x1 - inside.x0) * (inside.y1 - inside.y0) / 2);
            EXPECT_GT(dark_pixels(*image, inside), 500);
        }

        // A locked passphrase vault: the next page load shows the unlock screen.
        for (auto [name, args] : {std::pair<const char*, json>{"accept_eula", json::object()},
                                  {"accept_consent", json::object()},
                                  {"bootstrap_set", {{"profileDir", user.profile().string()}}},
                                  {"init_vault", {{"passphrase", PASS}}},
                                  {"lock_vault", json::object()}})
            EXPECT_EQ(invoke(shell, name, args)[0], 200) << name;
        page(shell, "setTimeout(() => location.reload(), 0); return true;");
        ASSERT_TRUE(until(shell, "document.querySelector('.gate--unlock')"));
        EXPECT_EQ(text_of(shell, ".gate--unlock .h1"), "Tamsu is locked.");
        EXPECT_EQ(text_of(shell, ".gate--unlock .lede"), "Enter your vault passphrase.");
        EXPECT_EQ(page(shell, "return document.querySelector('.unlock__actions .btn--primary').disabled;"), true);
        // The mark is a background image: the snapshot waits until it is decoded and a frame drew it.
        EXPECT_EQ(page(shell, "const i = new Image(); i.src = '/tamsu-logo.png'; await i.decode(); "
                              "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;"),
                  true);
        auto image = snapshot(shell);
        ASSERT_TRUE(image);
        const Rect column = rect_of(shell, ".gate--unlock");
        EXPECT_LE(column.x1 - column.x0, 520);
        EXPECT_NEAR(column.x0, 1100 - column.x1, 2);
        // The logo mark is drawn: its box holds more than the surface it sits on.
        const Rect mark = rect_of(shell, ".hero-mark");
        EXPECT_EQ(mark.x1 - mark.x0, 96);
        EXPECT_GT(image->count_other(mark.x0 + 2, mark.y0 + 2, mark.x1 - 2, mark.y1 - 2, kSurface), 500);
        EXPECT_GT(dark_pixels(*image, rect_of(shell, ".gate--unlock .h1")), 300);
    });
}

TEST(GatesWindow, WizardLevelBarFollowsTheBackEndMeter) {
    auto pulse = testing_support::PulseHarness::start();
    ASSERT_TRUE(pulse) << pulse.error();
    // A tone that swells and fades once a second: the level keeps changing.
    const fs::path wav = (*pulse)->dir() / "swell.wav";
    ASSERT_TRUE(testing_support::run_program(
        {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "synth", "60", "sine", "440", "vol", "0.5", "tremolo", "1", "100"}));
    ASSERT_TRUE((*pulse)->load_virtual_mic("wizard_mic", "Wizard Mic", wav));
    FreshUser user;
    drive_program(user.profile(), (*pulse)->server(), [&](WebKitShell& shell) {
        // WebKitGTK's user agent names no "Chrome/": the meter asks the back end.
        EXPECT_EQ(page(shell, "return navigator.userAgent.includes('Chrome/');"), false);
        ASSERT_TRUE(until(shell, "document.querySelector('.gate--eula')"));
        click(shell, ".terms__agree input");
        click_button(shell, "I agree — continue");
        ASSERT_TRUE(until(shell, "document.querySelectorAll('.consent__card input').length === 4"));
        page(shell, "document.querySelectorAll('.consent__card input').forEach(b => b.click()); return true;");
        click_button(shell, "I acknowledge — continue");
        ASSERT_TRUE(until(shell, "document.querySelector('.wizard-step[data-step=welcome]')"));
        click_button(shell, "Get started");
        click_button(shell, "Continue");
        ASSERT_TRUE(until(shell, "document.querySelector('.wizard-step[data-step=vault]')"));
        click(shell, ".vault-card[data-kind=machine]");
        ASSERT_TRUE(until(shell, "document.querySelector('.wizard-step[data-step=ai-provider]')"));
        click_button(shell, "Skip — I’ll use copy-paste");
        ASSERT_TRUE(until(shell, "document.querySelector('.wizard-step__mic')"));
        EXPECT_EQ(page(shell, "return [...document.querySelectorAll('.wizard-step__mic option')].map(o => o.textContent);"), json::array({"Wizard Mic"}));
        // Three different non-zero widths of the bar as drawn, within 15 s: the fill's style follows the
        // meter's events, and its drawn width only as long as the page draws frames.
        EXPECT_EQ(page(shell, "const seen = new Set(); const end = Date.now() + 15000; while (Date.now() < end && seen.size < 3) {"
                              " const f = document.querySelector('[data-testid=mic-level-fill]');"
                              " const w = f ? f.getBoundingClientRect().width : 0;"
                              " if (w > 0) seen.add(Math.round(w)); await new Promise(r => setTimeout(r, 50)); } return seen.size >= 3;"),
                  true);
        click_button(shell, "Continue");
        ASSERT_TRUE(until(shell, "document.querySelector('.wizard-step[data-step=model]')"));
        click_button(shell, "Start using Tamsu");
        EXPECT_TRUE(until(shell, "document.querySelector('.app .rail')"));
    });
}

}  // namespace
}  // namespace platform_linux
