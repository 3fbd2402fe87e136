// The Settings page in the real window: the Recordings level bar fed by the back end's meter of the
// chosen microphone, and the Display section switching the window to dark.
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

// Red 12, green 12 and blue 14; the snapshot's pixels are compared with it through near, not for
// equality.
constexpr uint32_t DARK_BG = 0x0C0C0E;

// Sums the three channel differences and leaves out the top byte. From 0x0C0C0E, 0x131416 is 7 + 8
// + 8 = 23 away and near, while 0x141416 is 24 away and not.
bool near(uint32_t a, uint32_t b) {
    auto d = [&](int shift) { return std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)); };
    return d(16) + d(8) + d(0) < 24;
}

TEST(SettingsWindow, TheLevelBarFollowsTheChosenMicAndDisplayTurnsTheWindowDark) {
    // The sound server is held by this local, so it lasts until drive_program, which gets its
    // address, has returned.
    auto pulse = testing_support::PulseHarness::start();
    ASSERT_TRUE(pulse) << pulse.error();
    const fs::path wav = (*pulse)->dir() / "swell.wav";
    // The tone swells and fades once a second, which gives the level bar different widths to show.
    // The file must be written before the virtual microphone is loaded from it.
    ASSERT_TRUE(testing_support::run_program(
        {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "synth", "120", "sine", "440", "vol", "0.5", "tremolo", "1", "100"}));
    ASSERT_TRUE((*pulse)->load_virtual_mic("desk_mic", "Desk mic", wav));
    FreshUser user;
    drive_program(user.profile(), (*pulse)->server(), [&](WebKitShell& shell) {
        // The gates are passed by command, not by clicks, so the reload below lands in the
        // application itself.
        for (auto [name, args] : {std::pair<const char*, json>{"accept_eula", json::object()},
                                  {"accept_consent", json::object()},
                                  {"bootstrap_set", {{"profileDir", user.profile().string()}}},
                                  {"init_vault_machine_mode", json::object()}})
            ASSERT_EQ(invoke(shell, name, args)[0], 200) << name;
        // The reload is put off to a later task, so this call can return its answer before its
        // page goes away.
        page(shell, "setTimeout(() => location.reload(), 0); return true;");
        ASSERT_TRUE(until(shell, "document.querySelector('.app .rail')"));
        ASSERT_EQ(page(shell, "const b = [...document.querySelectorAll('.rail .nav-item')].find(b => b.textContent.includes('Settings'));"
                              " if (!b) return false; b.click(); return true;"),
                  true);
        // The option must be listed before it is chosen: the script below reads o.value, which
        // would throw if find came back empty.
        ASSERT_TRUE(until(shell, "[...document.querySelectorAll('.recordings__mic option')].some(o => o.textContent === 'Desk mic')"));
        // The microphone as chosen: React takes the value through the change event.
        ASSERT_EQ(page(shell, "const s = document.querySelector('.recordings__mic');"
                              " const o = [...s.options].find(o => o.textContent === 'Desk mic');"
                              " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, o.value);"
                              " s.dispatchEvent(new Event('change', {bubbles: true})); return true;"),
                  true);
        // The swelling tone moves the bar: several different non-zero widths.
        ASSERT_TRUE(until(shell,
                          "(() => { window.widths = window.widths || new Set(); const f = document.querySelector('.recordings__meter [data-testid=mic-level-fill]');"
                          " const w = f ? Math.round(parseFloat(f.style.width) || 0) : 0; if (w > 0) window.widths.add(w); return window.widths.size >= 3; })()"));

        click_button(shell, "Display");
        ASSERT_TRUE(until(shell, "document.querySelector('.theme-card[data-mode=dark]')"));
        click(shell, ".theme-card[data-mode=dark]");
        ASSERT_TRUE(until(shell, "document.documentElement.dataset.theme === 'dark'"));
        // Colours that are still fading would put in-between shades in the snapshot. Only running
        // CSS transitions of colour, background or shadow are waited for, so an endless keyframe
        // animation does not hold the test up.
        ASSERT_TRUE(until(shell,
                          "document.getAnimations().filter(a => a.playState === 'running' && a instanceof CSSTransition &&"
                          " /colou?r|background|shadow/.test(a.transitionProperty)).length === 0"));
        ASSERT_TRUE(until(shell, "document.querySelector('.theme-card[data-mode=dark]').getAttribute('aria-pressed') === 'true'"));
        auto image = snapshot(shell);
        ASSERT_TRUE(image);
        // The settings page is drawn on the dark background, text and cards aside.
        const Rect body = rect_of(shell, ".main__body");
        int dark = 0, all = 0;
        // Samples every fourth pixel in both directions, 2 px in from the edges. A body of 800 by
        // 600 inside the image gives 199 * 149 = 29651 samples. The count in all goes up in the
        // loop's own step, so it matches the pixels tested.
        for (int y = body.y0 + 2; y < std::min(body.y1, image->height()) - 2; y += 4)
            for (int x = body.x0 + 2; x < std::min(body.x1, image->width()) - 2; x += 4, ++all) dark += near(image->at(x, y), DARK_BG);
        // More than half must be dark, which leaves room for text and cards. An empty body fails
        // too, as 0 is not greater than 0.
        EXPECT_GT(dark, all / 2) << dark << " of " << all << " sampled pixels on the dark background";
        // The answer is a pair of status and body text, so the text is parsed once more to reach
        // the stored setting.
        const json machine = json::parse(invoke(shell, "machine_settings")[1].get<std::string>());
        EXPECT_EQ(machine["settings"]["appearance"], "dark");
    });
}

}  // namespace
}  // namespace platform_linux
