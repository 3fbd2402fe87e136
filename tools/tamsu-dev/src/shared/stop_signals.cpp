/*
 * Turns SIGINT and SIGTERM into a byte on a pipe. The handler does nothing but write, which is
 * async-signal-safe, and wait_for_stop blocks on the read end, so catch_stop_signals has to
 * succeed first.
 */
#include "shared/stop_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tamsu_dev {
namespace {
int stop_pipe[2] = {-1, -1};
}

bool catch_stop_signals() {
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return false;
    struct sigaction on_stop {};
    on_stop.sa_handler = [](int) { request_stop(); };
    sigemptyset(&on_stop.sa_mask);
    sigaction(SIGINT, &on_stop, nullptr);
    sigaction(SIGTERM, &on_stop, nullptr);
    return true;
}

void wait_for_stop() {
    char byte = 0;
    while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

void request_stop() { (void)!::write(stop_pipe[1], "x", 1); }

}  // namespace tamsu_dev
