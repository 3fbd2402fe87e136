// Desktop-shell subcommands: the application context, the page policy, the embedded assets, the
// allow-list check and the loopback bridge.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <thread>

#include "platform_linux/webkit_shell.hpp"
#include "shared/areas.hpp"
#include "shared/program_state.hpp"
#include "shared/vault_access.hpp"
#include "syncsafe/syncsafe.hpp"
#include "tamsu_app/context.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "tamsu_app/exit_signals.hpp"
#include "tamsu_app/loopback_bridge.hpp"
#include "tamsu_app/mic_meter.hpp"
#include "tamsu_app/run_events.hpp"
#include "tamsu_app/setup.hpp"
#include "tamsu_app/startup.hpp"
#include "tamsu_app/windows.hpp"
#include "ui/served_profile.hpp"
#include "ui/ui_window.hpp"

namespace tamsu_dev {
namespace {

using json = nlohmann::ordered_json;

// Builds the context with the same call as `ui snapshot` and `ui serve`, so what it prints is what
// those two start from. The assets and the allow-list appear only as counts.
int context_cmd(const Args& args) {
    if (!args.empty()) return fail("usage: context");
    auto ctx = tamsu_app::build_context_on_thread(tamsu_app::embedded_assets());
    if (!ctx) return fail(ctx.error());
    const auto& c = ctx->config;
    // Started as an explicit array so that a configuration with no windows prints [] and not null.
    json windows = json::array();
    for (const auto& w : c.app.windows)
        windows.push_back({{"label", w.label}, {"url", w.url}, {"title", w.title}, {"width", w.width}, {"height", w.height},
                           {"resizable", w.resizable}, {"visible", w.visible}, {"decorations", w.decorations},
                           {"drag_drop_enabled", w.drag_drop_enabled}, {"zoom_hotkeys_enabled", w.zoom_hotkeys_enabled}});
    const auto& v = ctx->package_info.version;
    // nlohmann turns a braced list into an object when each element is a pair that starts with a
    // string, and into an array otherwise. So the version triple of 1.2.3 prints as [1,2,3], while
    // the pairs around it become keys, kept in the order written here because the type is
    // ordered_json.
    json out = {
        {"product_name", c.product_name},
        {"version", c.version},
        {"identifier", c.identifier},
        {"windows", windows},
        {"security", {{"csp", c.app.security.production}, {"dev_csp", c.app.security.development}}},
        {"build", {{"dev_url", c.build.dev_url.scheme + "://" + c.build.dev_url.host + ":" + std::to_string(c.build.dev_url.port) + c.build.dev_url.path},
                   {"frontend_dist", c.build.frontend_dist}}},
        {"bundle", {{"icons", c.bundle.icons}, {"license_file", c.bundle.license_file}}},
        {"plugins", json::object()},
        {"package_info", {{"name", ctx->package_info.name}, {"version", {v.major, v.minor, v.patch}},
                          {"authors", ctx->package_info.authors}, {"description", ctx->package_info.description},
                          {"crate_name", ctx->package_info.crate_name}}},
        {"assets", ctx->assets->table.size()},
        {"allow_list_keys", ctx->authority->allowed().size()},
    };
    return print(out.dump());
}

int csp_cmd(const Args& args) {
    if (!positionals(args).empty()) return fail("usage: csp [--dev]");
    const auto policy = tamsu_app::make_security_policy();
    return print(json(has_flag(args, "--dev") ? policy.development : policy.production).dump());
}

// `list` collects its rows before printing, so one asset that does not decode fails the command
// with no partial output. `get` reports on one asset and prints its size and headers, not its
// content; the content goes only to the file named by --out.
int assets_cmd(const Args& args) {
    // --out is named here because it takes a value: `assets get PATH --out FILE` has to leave
    // exactly two positionals, get and PATH, for the size checks below.
    const auto pos = positionals(args, {"--out"});
    const auto set = tamsu_app::embedded_assets();
    if (pos.size() == 1 && pos[0] == "list") {
        json out = json::array();
        for (const auto& r : set.table) {
            auto bytes = set.lookup_asset(r.path);
            if (!bytes) return fail("asset " + std::string(r.path) + " does not decode");
            out.push_back({{"path", r.path}, {"stored", r.data.size()}, {"decoded", bytes->size()}});
        }
        return print(out.dump());
    }
    if (pos.size() == 2 && pos[0] == "get") {
        // Goes through serve_asset and not the plain lookup that `list` uses, since the key,
        // content type and policy in the answer come from serving. On any status but 200 the body
        // is the error text.
        const auto served = tamsu_app::serve_asset(set, pos[1], tamsu_app::make_security_policy().production);
        if (served.status != 200) return fail(served.body);
        if (const std::string* out = option(args, "--out")) {
            if (auto w = syncsafe::write_atomic(*out, served.body); !w) return fail(w.error().message());
        }
        return print(json{{"key", served.key}, {"content_type", served.content_type}, {"bytes", served.body.size()},
                          {"csp", served.csp ? json(*served.csp) : json(nullptr)}}
                         .dump());
    }
    return fail("usage: assets list | assets get PATH [--out FILE]");
}

// A refusal is a failed command carrying the text from the check, so the JSON line is printed only
// for an admitted call and its "admitted" is always true. "entries" is the size of what the check
// returned.
int acl_cmd(const Args& args) {
    const auto pos = positionals(args, {"--window"});
    const std::string* window = option(args, "--window");
    if (pos.size() != 1 || !window) return fail("usage: acl NAME --window LABEL [--foreign]");
    auto ctx = tamsu_app::generated_context(tamsu_app::embedded_assets());
    if (!ctx) return fail(ctx.error());
    auto r = ctx->authority->check(pos[0], tamsu_app::CallOrigin{*window, *window, !has_flag(args, "--foreign")});
    if (!r) return fail(r.error());
    return print(json{{"admitted", true}, {"entries", r->size()}}.dump());
}

// Opens the real main window on the current display, waits for its page and writes a snapshot.
int ui_snapshot(const Args& args) {
    const std::string* out = option(args, "--out");
    if (!out) return fail("usage: ui snapshot --out FILE.png");
    auto ctx = tamsu_app::build_context_on_thread(tamsu_app::embedded_assets());
    if (!ctx) return fail(ctx.error());
    auto shell = platform_linux::WebKitShell::create(*ctx);
    if (!shell) return fail(shell.error());
    // These are shared with the driver thread without a lock: it alone writes error and bytes, and
    // this thread reads them only after the join.
    std::string error;
    size_t bytes = 0;
    std::thread driver;
    (*shell)->run(
        [&](tamsu_app::DesktopShell&) {
            // The steps below block, so they get their own thread and this callback returns at
            // once, letting run carry on while they wait.
            driver = std::thread([&] {
                auto& s = **shell;
                // After the page's load event and two frames: its script has drawn.
                auto loaded = s.wait_until_loaded("main", std::chrono::seconds(30));
                // A callback of requestAnimationFrame runs before its frame is painted, so the
                // nested second one is needed to know that the first frame is out. The readyState
                // test skips waiting for a load event that has already fired, which would never
                // come again.
                auto drawn = loaded ? s.call_page_function("main",
                                                           "if (document.readyState !== 'complete') await new Promise(r => addEventListener('load', r, {once: true}));"
                                                           " await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
                                    : tamsu_app::ShellResult<std::string>(std::unexpected(loaded.error()));
                // Each step passes on the error of the one before. If the load times out, that
                // error travels through drawn into png, and the first failure is the one reported.
                auto png = drawn ? s.snapshot_png("main") : tamsu_app::ShellResult<std::string>(std::unexpected(drawn.error()));
                if (!png) error = png.error();
                else if (auto w = syncsafe::write_atomic(*out, *png); !w) error = w.error().message();
                else bytes = png->size();
                // Reached on failure as well as success; run would otherwise keep the window open
                // after a failed snapshot.
                s.exit(0);
            });
        },
        {});
    // Must come before error and bytes are read, and before driver goes out of scope: destroying a
    // std::thread that is still joinable terminates the process.
    driver.join();
    if (!error.empty()) return fail(error);
    return print(json{{"window", "main"}, {"path", *out}, {"bytes", bytes}}.dump());
}

constexpr std::string_view UI_USAGE =
    "usage: ui serve [--profile DIR] [--server S] [--machine-id-file PATH] [--digests FILE] [--no-sweep] | ui snapshot --out FILE.png"
    " | ui window --profile DIR [--server S] [--machine-id-file PATH] [--digests FILE] [--no-sweep]";

// The program behind the loopback bridge: with a profile, its managed state, set-up and exit; the
// pages' commands go through the dispatcher. Without one every command is unknown.
int ui_serve(const Args& args) {
    // As the program at its start: the bridge's token, and the vault once opened, are secrets.
    forbid_core_dumps_here();
    // SIGINT, SIGTERM and SIGHUP end it as they end the program: the first asks for the exit, and any
    // signal once the exit is under way (or before it can be asked for) ends the process at once.
    if (!tamsu_app::exit_signals::install()) return fail("ui serve: pipe failed");
    tamsu_app::startup::raise_open_file_limit();
    const std::string* profile = option(args, "--profile");
    if (profile)
        if (auto refused = prepare_profile_folder(*profile)) return fail(*refused);
    // The profile is served as the program serves it: its log, and one copy at a time.
    if (profile && tamsu_app::startup::start_on_profile(*profile, {}) == tamsu_app::startup::ProfileStart::Refused)
        return tamsu_app::startup::EXIT_REFUSED;
    auto ctx = tamsu_app::build_context_on_thread(tamsu_app::embedded_assets());
    if (!ctx) return fail(ctx.error());
    tamsu_app::LoopbackBridge bridge(*ctx, tamsu_app::BridgeOptions::from_environment());
    // The handle keeps the bridge's address, so the bridge is declared first and outlives it.
    tamsu_app::AppHandle app(&bridge);
    const auto machine_id = machine_id_option(args);
    if (profile) {
        // The state is managed before the dispatcher is made from the same handle, and both are in
        // place before run starts.
        if (auto failed = manage_program_state(app, program_state(*profile, args), args)) return fail(*failed);
        app.manage(std::make_shared<tamsu_app::ReminderState>());
        bridge.set_dispatcher(tamsu_app::make_dispatcher(app));
    }
    // The handler holds a reference to the bridge, so it is armed only once the bridge exists and
    // must be disarmed before the bridge goes out of scope.
    tamsu_app::exit_signals::arm([&bridge] { bridge.exit(0); });
    const int code = bridge.run(
        [&](tamsu_app::DesktopShell&) {
            if (profile) tamsu_app::setup(app, tamsu_app::SetupOptions{.resource_dir = std::nullopt, .startup_sweep = !has_flag(args, "--no-sweep")});
            // Printed after the set-up has returned, so whoever reads the url finds that step
            // done. The endl flushes, which matters when the output is a pipe and the reader waits
            // for this line.
            std::cout << json{{"url", bridge.page_url("main")}, {"token", bridge.token()}}.dump() << std::endl;
        },
        [](const tamsu_app::RunEvent& event) {
            if (event.kind == tamsu_app::RunEventKind::PageReady) (void)tamsu_app::note_page_ready(event.window);
            // Disarming as soon as an exit is requested is what lets a second signal end the
            // process at once.
            if (event.kind == tamsu_app::RunEventKind::ExitRequested) tamsu_app::exit_signals::disarm();
        });
    // Repeated for a run that returns without an ExitRequested event.
    tamsu_app::exit_signals::disarm();
    // Without a profile no state was managed and no set-up ran, so there is nothing to stop and a
    // normal return is enough.
    if (!profile) return code;
    // The program's exit: a running recording stopped, and the process ended under the background work
    // still in flight, which the next start takes up, as the program ends.
    if (auto failed = stop_served_program(app)) {
        std::cerr << *failed << std::endl;
        tamsu_app::end_process(1);
    }
    // Ends the process from here, so the destructors of the bridge, the handle and the context do
    // not run.
    tamsu_app::end_process(code);
}

int ui_cmd(const Args& args) {
    // The value-taking options of all three subcommands are listed together because the subcommand
    // is not known yet. One left out would have its value counted as a second positional, and the
    // size checks below would answer with the usage text.
    const auto pos = positionals(args, {"--profile", "--out", "--server", "--machine-id-file", "--digests"});
    if (pos.size() == 1 && pos[0] == "snapshot") return ui_snapshot(args);
    if (pos.size() == 1 && pos[0] == "window") return ui_window(args);
    if (pos.size() != 1 || pos[0] != "serve") return fail(std::string(UI_USAGE));
    return ui_serve(args);
}

}  // namespace

}  // namespace tamsu_dev

void tamsu_dev::register_shell(Registry& r) {
    r.add("context", "context  (the application context the shell starts with)", context_cmd);
    r.add("csp", "csp [--dev]  (the pages' content-security policy)", csp_cmd);
    r.add("assets", "assets list | assets get PATH [--out FILE]  (embedded front-end files as served)", assets_cmd);
    r.add("acl", "acl NAME --window LABEL [--foreign]  (check a page's call against the allow-list)", acl_cmd);
    // "usage: " is seven characters, so substr(7) leaves the help text starting at "ui serve"; the
    // number has to follow any change to that prefix.
    r.add("ui", std::string(UI_USAGE.substr(7)) + "  (the program behind the loopback bridge: url and token; the real main window's snapshot; or the program in its real windows, driven by lines on standard input)", ui_cmd);
}
