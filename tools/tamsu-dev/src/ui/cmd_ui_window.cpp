// The program in its real windows, driven by lines on standard input: the start-up, managed state,
// set-up, signals and exit of the desktop program, with tamsu-dev's program state as `ui serve` has it.
// It prints {"ready":"main","ms":N} once the main page reports its first render, then one JSON line per
// driver line:
//   js LABEL BODY        BODY as an async function in window LABEL: its JSON result, or {"error": …}
//   snapshot LABEL FILE  the window's PNG written to FILE: {"window","path","bytes"}
//   close LABEL          a close request as the window manager sends it
//   tray ITEM            a tray menu item activated
//   quit                 the application's exit requested
// The window runs until the application exits; the end of input changes nothing.
#include <pthread.h>

#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform_linux/webkit_shell.hpp"
#include "shared/program_state.hpp"
#include "shared/vault_access.hpp"
#include "syncsafe/syncsafe.hpp"
#include "tamsu_app/run_events.hpp"
#include "tamsu_app/startup.hpp"
#include "tamsu_app/windows.hpp"
#include "ui/served_profile.hpp"
#include "ui/ui_window.hpp"

namespace tamsu_dev {
namespace {

using json = nlohmann::ordered_json;

struct ReadyMark {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<long long> ms;
};

json error_line(const std::string& message) { return json{{"error", message}}; }

json void_line(const tamsu_app::ShellResult<void>& r) { return r ? json(nullptr) : error_line(r.error()); }

// One driver line's answer.
json run_line(platform_linux::WebKitShell& shell, const std::string& line) {
    std::istringstream in(line);
    std::string verb, label;
    in >> verb;
    if (verb == "quit") {
        shell.exit(0);
        return nullptr;
    }
    if (verb == "tray") {
        in >> label;
        return void_line(shell.activate_tray_item(label));
    }
    in >> label;
    if (label.empty()) return error_line("usage: js LABEL BODY | snapshot LABEL FILE | close LABEL | tray ITEM | quit");
    if (verb == "js") {
        std::string body;
        std::getline(in >> std::ws, body);
        auto r = shell.call_page_function(label, body);
        if (!r) return error_line(r.error());
        json value = json::parse(*r, nullptr, false);
        return value.is_discarded() ? error_line("the result is not JSON") : value;
    }
    if (verb == "snapshot") {
        std::string file;
        std::getline(in >> std::ws, file);
        auto png = shell.snapshot_png(label);
        if (!png) return error_line(png.error());
        if (auto w = syncsafe::write_atomic(file, *png); !w) return error_line(w.error().message());
        return json{{"window", label}, {"path", file}, {"bytes", png->size()}};
    }
    if (verb == "close") return void_line(shell.request_close(label));
    return error_line("unknown line: " + line);
}

void drive(platform_linux::WebKitShell& shell, ReadyMark& ready) {
    pthread_setname_np(pthread_self(), "tamsu-dev-drive");
    long long ms = 0;
    {
        std::unique_lock lock(ready.mutex);
        ready.changed.wait(lock, [&] { return ready.ms.has_value(); });
        ms = *ready.ms;
    }
    std::cout << json{{"ready", "main"}, {"ms", ms}}.dump() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::cout << run_line(shell, line).dump() << std::endl;
    }
}

}  // namespace

int ui_window(const Args& args) {
    const std::string* profile = option(args, "--profile");
    if (!profile) return fail("usage: ui window --profile DIR [--server S] [--machine-id-file F] [--digests F] [--no-sweep]");
    if (auto refused = prepare_profile_folder(*profile)) return fail(*refused);

    platform_linux::WebKitShell::prepare_environment();
    const auto machine_id = machine_id_option(args);  // held until the process ends
    // Leaked with the rest of the program's state: the driver thread uses them until the process ends.
    auto* ready = new ReadyMark();
    platform_linux::WebKitShell* webkit = nullptr;
    tamsu_app::startup::ProgramPlatform platform;
    platform.profile = *profile;
    platform.make_shell = [&](const tamsu_app::AppContext& context) -> tamsu_app::ShellResult<std::unique_ptr<tamsu_app::DesktopShell>> {
        auto shell = platform_linux::WebKitShell::create(context);
        if (!shell) return std::unexpected(shell.error());
        webkit = shell->get();
        return std::unique_ptr<tamsu_app::DesktopShell>(std::move(*shell));
    };
    platform.manage_state = [&](tamsu_app::AppHandle& app) -> std::optional<std::string> {
        if (auto failed = manage_program_state(app, program_state(*profile, args), args)) return failed;
        app.manage(std::make_shared<tamsu_app::ReminderState>());
        return std::nullopt;
    };
    platform.setup.startup_sweep = !has_flag(args, "--no-sweep");
    platform.after_setup = [&](tamsu_app::DesktopShell&) { std::thread(drive, std::ref(*webkit), std::ref(*ready)).detach(); };
    platform.on_event = [ready](const tamsu_app::RunEvent& event) {
        if (event.kind != tamsu_app::RunEventKind::PageReady || event.window != "main") return;
        std::lock_guard lock(ready->mutex);
        if (!ready->ms) ready->ms = tamsu_app::main_ready_ms();
        ready->changed.notify_all();
    };
    tamsu_app::end_process(tamsu_app::startup::run_program(platform));
}

}  // namespace tamsu_dev
