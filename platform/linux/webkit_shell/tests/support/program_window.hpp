#pragma once
// The desktop program behind a real window, as the window tests drive it: a fresh user, the program's
// managed state and set-up on a profile and a sound server, and calls, clicks and snapshots of its page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
#include "testing/temp_dir.hpp"

namespace platform_linux::test_page {

namespace fs = std::filesystem;
using namespace tamsu_app;
using namespace std::chrono_literals;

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
inline void drive_program(const fs::path& profile, const std::string& server, const std::function<void(WebKitShell&)>& body) {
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
                    // A throw here would end the process at once, taking the failure with it.
                    try {
                        if ((*shell)->wait_until_loaded("main", 30s) && script_ran(**shell, "main")) body(**shell);
                        else ADD_FAILURE() << "main page did not load";
                    } catch (const std::exception& e) {
                        ADD_FAILURE() << "the test body threw: " << e.what();
                    }
                    (*shell)->exit(0);
                });
            },
            [&](const RunEvent& event) { on_exit(app, event); });
        driver.join();
        EXPECT_TRUE(wait_recording_tasks(10s));
        EXPECT_TRUE(shutdown_mic_meters());
    }
}

// Polls an expression in the page of LABEL (bounded: a reload behind a busy machine can take long);
// whether it became true. A call that a page load cut short is asked again.
inline bool until(WebKitShell& shell, std::string_view expr, std::chrono::milliseconds bound = 60s, std::string_view label = "main") {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const std::string body = "const end = Date.now() + 1000; while (Date.now() < end) { if (" + std::string(expr) +
                             ") return true; await new Promise(r => setTimeout(r, 50)); } return false;";
    while (std::chrono::steady_clock::now() < deadline)
        if (auto r = shell.call_page_function(label, body); r && *r == "true") return true;
    return false;
}

inline std::string text_of(WebKitShell& shell, std::string_view selector) {
    auto t = page(shell, "return document.querySelector(" + json(std::string(selector)).dump() + ")?.textContent ?? null;");
    return t.is_string() ? t.get<std::string>() : "<none>";
}

inline void click(WebKitShell& shell, std::string_view selector) {
    EXPECT_EQ(page(shell, "const e = document.querySelector(" + json(std::string(selector)).dump() + "); if (!e) return false; e.click(); return true;"),
              true)
        << selector;
}

inline void click_button(WebKitShell& shell, std::string_view text) {
    EXPECT_EQ(page(shell, "const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === " + json(std::string(text)).dump() +
                              "); if (!b || b.disabled) return false; b.click(); return true;"),
              true)
        << text;
}

inline json invoke(WebKitShell& shell, std::string_view name, const json& args = json::object()) {
    return page(shell, "const r = await fetch('tamsu://localhost/ipc/" + std::string(name) + "', {method: 'POST', body: " + json(args.dump()).dump() +
                           "}); return [r.status, await r.text()];");
}

struct Rect {
    int x0, y0, x1, y1;
};
// The element's box in the page of LABEL; an empty box (with a failure) when the page did not answer one.
inline Rect rect_of(WebKitShell& shell, std::string_view selector, std::string_view label = "main") {
    auto r = page(shell,
                  "const b = document.querySelector(" + json(std::string(selector)).dump() +
                      ").getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom].map(Math.round);",
                  label);
    if (!r.is_array() || r.size() != 4 || !std::all_of(r.begin(), r.end(), [](const json& v) { return v.is_number_integer(); })) {
        ADD_FAILURE() << "no box for " << selector << ": " << r.dump();
        return {0, 0, 0, 0};
    }
    return {r[0], r[1], r[2], r[3]};
}

inline int count_colour(const Image& image, Rect r, uint32_t colour) {
    return (r.x1 - r.x0) * (r.y1 - r.y0) - image.count_other(r.x0, r.y0, r.x1, r.y1, colour);
}

inline int dark_pixels(const Image& image, Rect r) {
    int dark = 0;
    for (int y = std::max(r.y0, 0); y < std::min(r.y1, image.height()); ++y)
        for (int x = std::max(r.x0, 0); x < std::min(r.x1, image.width()); ++x) {
            const uint32_t c = image.at(x, y);
            dark += ((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255) < 3 * 0x80;
        }
    return dark;
}

inline constexpr uint32_t kSurface = 0xFAF6EE;

// The window as drawn now; null (with a failure) when the snapshot or its decoding failed.
inline std::unique_ptr<Image> snapshot(WebKitShell& shell) {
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

}  // namespace platform_linux::test_page
