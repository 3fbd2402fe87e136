#pragma once
// The tray icon: its tooltip follows the recorder's state, its menu brings the main window back or
// quits. reveal_main_window is shared with the mini window's close and the show_main_window command.
#include <expected>
#include <string>
#include <string_view>

#include "tamsu_app/app_handle.hpp"
#include "tamsu_app/desktop_shell.hpp"

namespace tamsu_app {

inline constexpr std::string_view TRAY_SHOW = "tray_show";
inline constexpr std::string_view TRAY_QUIT = "tray_quit";
inline constexpr std::string_view RECORDING_STATE_EVENT = "recording:state";

// "Tamsu — recording", "Tamsu — paused", else "Tamsu — idle".
std::string_view tray_tooltip_text(std::string_view state);

// Hides the mini bar, then shows and focuses the main window when there is one.
std::expected<void, std::string> reveal_main_window(DesktopShell& shell);

void on_tray_menu_event(DesktopShell& shell, std::string_view item_id);
// The "recording:state" listener: the payload is the state as JSON text ("\"recording\"").
void update_tray_tooltip(DesktopShell& shell, std::string_view payload);

// Builds the icon with its two items and registers the tooltip listener; without a tray, neither.
std::expected<void, std::string> install_tray(AppHandle& app);

}  // namespace tamsu_app
