#pragma once
// One application for a test: a private home and configuration folder, a profile, a headless shell
// that records the events and restarts it gets, and the application handle with the managed state.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_core/state.hpp"
#include "support/command_runner.hpp"
#include "support/config_home.hpp"
#include "tamsu_app/headless_shell.hpp"
#include "tamsu_app/program_wiring.hpp"

namespace tamsu_app::test {

// The passphrase argument of `init_vault` and `unlock_vault` in these tests.
inline constexpr std::string_view PASSPHRASE = R"({"passphrase":"correct horse battery staple 9!"})";

// An object's keys in the order it holds them.
inline std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

// The error value of a command's answer ("error: <JSON>"), or a text saying it was no error.
inline nlohmann::json error_of(const std::string& answer) {
    if (!answer.starts_with("error: ")) return "<not an error: " + answer + ">";
    return nlohmann::json::parse(answer.substr(7));
}

// An answer as one line for a table: the answer itself, "arg: <text>" for an argument error, or
// "<kind>: <message>" for an application error.
inline std::string outcome(const std::string& answer) {
    if (!answer.starts_with("error: ")) return answer;
    const auto e = error_of(answer);
    if (e.is_string()) return "arg: " + e.get<std::string>();
    return e.value("kind", "?") + ": " + e.value("message", "?");
}

class ShellApp {
public:
    ShellApp() {
        std::filesystem::create_directories(profile());
        app.manage(state);
        app.manage(vault);
        shell.set_dispatcher(make_dispatcher(app));
        // The program's wiring for this handle: its restart reaches the headless shell, and the
        // default theme quotes the embedded sheet.
        wire_program(app, {});
    }

    std::filesystem::path profile() const { return home.root / "profile"; }
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> payloads_of(std::string_view event) const {
        std::vector<std::string> out;
        for (auto& [e, p] : events())
            if (e == event) out.push_back(p);
        return out;
    }

    PendingCall start(std::string name, std::string args = "{}") { return test::start(app, std::move(name), std::move(args)); }
    std::string run(std::string name, std::string args = "{}") { return start(std::move(name), std::move(args)).wait(); }

    app_core_test::ConfigHome home;
    HeadlessShell shell{[this](std::string_view e, std::string_view p) {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(e), std::string(p));
    }};
    std::shared_ptr<app_core::state::AppState> state =
        std::make_shared<app_core::state::AppState>(profile(), app_core::settings::MachineScope{"shell-test", {}});
    std::shared_ptr<app_core::state::VaultState> vault = std::make_shared<app_core::state::VaultState>();
    AppHandle app{&shell};

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace tamsu_app::test
