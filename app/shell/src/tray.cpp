/*
 * Puts an icon with a menu in the desktop tray and keeps its tooltip in step with the recording
 * state. install_tray gives the shell a menu whose clicks reach on_tray_menu_event, then
 * subscribes to the recording state on the bus, whose payloads update_tray_tooltip turns into
 * text. Both callbacks hold the raw shell pointer, so the shell has to outlive them.
 */
#include "tamsu_app/tray.hpp"

#include "tamsu_app/windows.hpp"

namespace tamsu_app {

std::string_view tray_tooltip_text(std::string_view state) {
    if (state == "recording") return "Tamsu — recording";
    if (state == "paused") return "Tamsu — paused";
    return "Tamsu — idle";
}

std::expected<void, std::string> reveal_main_window(DesktopShell& shell) {
    if (has_window(shell, "mini"))
        if (auto r = shell.hide_window("mini"); !r) return std::unexpected("hide mini window: " + r.error());
    // A missing main window counts as success, so callers cannot tell from the result that
    // anything was shown.
    if (!has_window(shell, "main")) return {};
    if (auto r = shell.show_window("main"); !r) return std::unexpected("show main window: " + r.error());
    if (auto r = shell.focus_window("main"); !r) return std::unexpected("focus main window: " + r.error());
    return {};
}

void on_tray_menu_event(DesktopShell& shell, std::string_view item_id) {
    if (item_id == TRAY_SHOW) (void)reveal_main_window(shell);
    else if (item_id == TRAY_QUIT) shell.exit(0);
}

// Quotes are stripped from both ends because the state may come as a JSON string; left on,
// "paused" would match no state and read as idle.
void update_tray_tooltip(DesktopShell& shell, std::string_view payload) {
    while (payload.starts_with('"')) payload.remove_prefix(1);
    while (payload.ends_with('"')) payload.remove_suffix(1);
    (void)shell.set_tray_tooltip(tray_tooltip_text(payload));
}

std::expected<void, std::string> install_tray(AppHandle& app) {
    DesktopShell* shell = app.shell();
    if (!shell) return std::unexpected(std::string("no shell"));
    TrayConfig tray;
    // Matches neither named state, so the tooltip starts as idle.
    tray.tooltip = std::string(tray_tooltip_text("stopped"));
    tray.items = {{std::string(TRAY_SHOW), "Show Tamsu"}, {std::string(TRAY_QUIT), "Quit"}};
    tray.on_item = [shell](const std::string& id) { on_tray_menu_event(*shell, id); };
    if (auto r = shell->set_tray(std::move(tray)); !r) return r;
    app.bus().listen(std::string(RECORDING_STATE_EVENT), [shell](std::string_view payload) { update_tray_tooltip(*shell, payload); });
    return {};
}

}  // namespace tamsu_app
