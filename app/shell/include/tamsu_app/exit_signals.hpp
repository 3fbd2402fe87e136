#pragma once
// SIGINT, SIGTERM and SIGHUP as the application's exit request. The handler only writes the signal's
// number to a pipe; a thread reads it and asks the shell to exit, so the exit event stops the recording
// as any other exit does. A signal that arrives once the exit is under way ends the process at once
// with status 128 plus its number: a second Ctrl+C is never ignored.
#include <functional>

namespace tamsu_app::exit_signals {

inline constexpr const char* WAITER_THREAD = "tamsu-signals";

// Installs the handlers and starts the waiter (once per process); false when the pipe cannot be made.
bool install();
// What the first signal does; it runs on the waiter thread. Replaces an earlier one.
void arm(std::function<void()> request_exit);
// The exit is under way: later signals end the process at once. Waits for a request_exit still
// running, and none runs afterwards, so what it captured may go away.
void disarm();

}  // namespace tamsu_app::exit_signals
