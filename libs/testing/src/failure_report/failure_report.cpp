// Linked into every test binary. Its stdout is a pipe, so gtest's lines would sit in the stdio buffer
// and a crash after a failed check would take the failure with it: stdout goes line by line. An abort
// (a terminate, a library's fatal check) prints where it came from before the process ends.
#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

void on_abort(int sig) {
    static constexpr char head[] = "\n*** SIGABRT, backtrace of the aborting thread:\n";
    (void)!::write(STDERR_FILENO, head, sizeof head - 1);
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
    // The handler was reset on entry: the signal now ends the process as it would have.
    ::raise(sig);
}

const bool installed = [] {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The first backtrace loads the unwinder, which must not happen inside the handler.
    void* warm[1];
    (void)::backtrace(warm, 1);
    struct sigaction action{};
    action.sa_handler = on_abort;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGABRT, &action, nullptr);
    return true;
}();

}  // namespace
