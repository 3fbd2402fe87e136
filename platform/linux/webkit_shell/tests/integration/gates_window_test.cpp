// The start-up gates in the real window: the terms and unlock screens as drawn, and the set-up wizard's
// level bar following the back end's meter of a microphone on a private sound server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "app_core/commands/recording/recording.hpp"
#include "app_core/state.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "platform_linux/webkit_shell.hpp"
#include "support/shell_page.hpp"
#include "tamsu_app/app_handle.hpp"
#include "tamsu_app/context.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "tamsu_app/mic_meter.hpp"
#include "tamsu_app/recording_exit.hpp"
#include "tamsu_app/recording_tasks.hpp"
#include "tamsu_app/setup.hpp"
#include "tamsu_app/windows.hpp"
#include "testing/pulse_harness.hpp"
#include "testing/temp_dir.hpp"

namespace platform_linux {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace tamsu_app;
using namespace std::chrono_literals;
using namespace test_page;

constexpr const char* PASS = "violet-harbour-57-Quokka-tangent";

// The terms, consent and bootstrap records are the user's: each test gets a user of its own.
class FreshUser {
public:
    FreshUser() {
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char* old = std::getenv(var);
            saved_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
            fs::create_directories(dir_.path() / var);
            setenv(var, (dir_.path() / var).c_str(), 1);
        }
        profile_ = dir_.path() / "XDG_DATA_HOME" / "tamsu";  // the platform's default folder
        fs::create_directories(profile_);
    }
    ~FreshUser() {
        for (const auto& [var, old] : saved_) old ? (void)setenv(var.c_str(), old->c_str(), 1) : (void)unsetenv(var.c_str());
    }
    const fs::path& profile() const { return profile_; }

private:
    testing_support::TempDir dir_;
    fs::path profile_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The program behind the window as the desktop program manages it, on PROFILE and sound server SERVER;
// BODY runs on a thread of its own once the page's script ran.
void drive_program(const fs::path& profile, const std::string& server, const std::function<void(WebKitShell&)>& body) {
    auto ctx = build_context_on_thread(embedded_assets());
    ASSERT_TRUE(ctx) << ctx.error();
    auto shell = WebKitShell::create(*ctx);
    ASSERT_TRUE(shell) << shell.error();
    {
        AppHandle app(shell->get());
        app.manage(std::make_shared<app_core::state::AppState>(profile));
        app.manage(std::make_shared<app_core::state::VaultState>());
        PulseOptions pulse;
        pulse.server = server;
        app.manage(std::shared_ptr<audio_engine::CaptureBackend>(make_pulse_backend(pulse)));
        auto active = std::make_shared<app_core::commands::recording::ActiveRecordingHandle>();
        app.manage(active);
        app.set_recording_probe([active] { return active->holds(); });
        app.manage(std::make_shared<ReminderState>());
        (*shell)->set_dispatcher(make_dispatcher(app));
        std::thread driver;
        (*shell)->run(
            [&](DesktopShell&) {
                setup(app, SetupOptions{.resource_dir = std::nullopt, .startup_sweep = false});
                driver = std::thread([&] {
                    if ((*shell)->wait_until_loaded("main", 30s) && script_ran(**shell, "main")) body(**shell);
                    else ADD_FAILURE() << "main page did not load";
                    (*shell)->exit(0);
                });
            },
            [&](const RunEvent& event) { on_exit(app, event); });
        driver.join();
        EXPECT_TRUE(wait_recording_tasks(10s));
        EXPECT_TRUE(shutdown_mic_meters());
    }
}

// Polls a page expression (bounded); whether it became true. A call that a page load cut short is asked again.
bool until(WebKitShell& shell, std::string_view expr, std::chrono::milliseconds bound = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const std::string body = "const end = Date.now() + 1000; while (Date.now() < end) { if (" + std::string(expr) +
                             ") return true; await new Promise(r => setTimeout(r, 50)); } return false;";
    while (std::chrono::steady_clock::now() < deadline)
        if (auto r = shell.call_page_function("main", body); r && *r == "true") return true;
    return false;
}

std::string text_of(WebKitShell& shell, std::string_view selector) {
    auto t = page(shell, "return document.querySelector(" + json(std::string(selector)).dump() + ")?.textContent ?? null;");
    return t.is_string() ? t.get<std::string>() : "<none>";
}

void click(WebKitShell& shell, std::string_view selector) {
    EXPECT_EQ(page(shell, "const e = document.querySelector(" + json(std::string(selector)).dump() + "); if (!e) return false; e.click(); return true;"),
              true)
        << selector;
}

void click_button(WebKitShell& shell, std::string_view text) {
    EXPECT_EQ(page(shell, "const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === " + json(std::string(text)).dump() +
                              "); if (!b || b.disabled) return false; b.click(); return true;"),
              true)
        << text;
}

json invoke(WebKitShell& shell, std::string_view name, const json& args = json::object()) {
    return page(shell, "const r = await fetch('tamsu://localhost/ipc/" + std::string(name) + "', {method: 'POST', body: " + json(args.dump()).dump() +
                           "}); return [r.status, await r.text()];");
}

struct Rect {
    int x0, y0, x1, y1;
};
Rect rect_of(WebKitShell& shell, std::string_view selector) {
    auto r = page(shell, "const b = document.querySelector(" + json(std::string(selector)).dump() +
                             ").getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom].map(Math.round);");
    return {r[0], r[1], r[2], r[3]};
}

int count_colour(const Image& image, Rect r, uint32_t colour) {
    return (r.x1 - r.x0) * (r.y1 - r.y0) - image.count_other(r.x0, r.y0, r.x1, r.y1, colour);
}

int dark_pixels(const Image& image, Rect r) {
    int dark = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const uint32_t c = image.at(x, y);
            dark += ((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255) < 3 * 0x80;
        }
    return dark;
}

constexpr uint32_t kSurface = 0xFAF6EE;

// The window as drawn now; null (with a failure) when the snapshot or its decoding failed.
std::unique_ptr<Image> snapshot(WebKitShell& shell) {
    auto png = shell.snapshot_png("main");
    if (!png) {
        ADD_FAILURE() << png.error();
        return nullptr;
    }
    auto image = std::make_unique<Image>(*png);
    if (!image->ok()) {
        ADD_FAILURE() << "snapshot is no PNG";
        return nullptr;
    }
    return image;
}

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
        // Three different non-zero widths of the bar within 15 s.
        EXPECT_EQ(page(shell, "const seen = new Set(); const end = Date.now() + 15000; while (Date.now() < end && seen.size < 3) {"
                              " const w = parseFloat(document.querySelector('[data-testid=mic-level-fill]')?.style.width ?? '0');"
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
