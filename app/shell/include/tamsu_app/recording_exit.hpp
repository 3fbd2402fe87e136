#pragma once
// A recording running when the application ends is stopped, not lost: the exit event and the main
// window's close request take it out of the handle and stop it. Whichever runs first empties the
// handle, so a recording is stopped at most once.
#include <string>

#include "tamsu_app/app_handle.hpp"
#include "tamsu_app/desktop_shell.hpp"

namespace tamsu_app {

// Acts on the exit event alone: stops the active recording, if any, then waits (at most 60 s) for the
// removal of deleted or truncated audio still under way.
void on_exit(AppHandle& app, const RunEvent& event);

// A close request of the window LABEL; true keeps the window. The main window waits (at most 8 s) for a
// recording start under way, stops the active recording and requests the exit with code 0; the other
// windows behave as the shell-only form says.
bool on_close_requested(AppHandle& app, const std::string& label);

}  // namespace tamsu_app
