#pragma once
// The program's run-event handler and its end. Besides the exit event (recording_exit.hpp) it notes the
// main page's first render ("main window ready: N ms after start", once) and, once the exit is under
// way, lets a further signal end the process at once.
#include <chrono>
#include <optional>
#include <string_view>

#include "tamsu_app/app_handle.hpp"
#include "tamsu_app/desktop_shell.hpp"

namespace tamsu_app {

inline constexpr std::string_view MAIN_READY_PREFIX = "main window ready: ";

// Time since this process started (the kernel's start time, so the loader's work counts too).
std::chrono::milliseconds since_process_start();

// A page reported its first render. For the main page the first time in this process: logs the ready
// line and answers its milliseconds; otherwise nothing.
std::optional<long long> note_page_ready(std::string_view label);
// The ready line's milliseconds once it was logged.
std::optional<long long> main_ready_ms();

// Every run event of the program: the ready line, the exit signals' hand-over and the exit event.
void on_run_event(AppHandle& app, const RunEvent& event);

// Ends the process with CODE once the exit event is done: the log and standard streams are flushed and
// nothing is torn down, so threads still at work (a finalize run, the sweep, a workflow run, an MCP
// request, a download) are cut without meeting destroyed state. They resume at the next start.
[[noreturn]] void end_process(int code);

}  // namespace tamsu_app
