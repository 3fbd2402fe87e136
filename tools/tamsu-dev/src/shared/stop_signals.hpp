#pragma once
// SIGINT and SIGTERM as an event a thread can wait for. Threads started before the handlers are
// installed (math libraries' pools) leave the signals unblocked, so whichever thread takes one writes
// to a pipe that the waiter reads.
namespace tamsu_dev {

// Installs the handlers; false when the pipe cannot be made.
bool catch_stop_signals();
// Blocks until a stop signal (or request_stop) arrives.
void wait_for_stop();
// Wakes wait_for_stop as a signal would.
void request_stop();

}  // namespace tamsu_dev
