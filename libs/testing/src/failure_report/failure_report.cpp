// Linked into every test binary. Its stdout is a pipe, so gtest's lines would sit in the stdio buffer
// and a crash after a failed check would take the failure with it: stdout goes line by line. An abort
// (a terminate, a library's fatal check) prints where it came from before the process ends. Work a test
// began on threads of its own (background::start) is waited for before the next test and before the
// binary ends, so none of it runs on into what a later test or the exit tears down.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "background/work.hpp"

namespace {

void on_abort(int sig) {
    static constexpr char head[] = "\n*** SIGABRT, backtrace of the aborting thread:\n";
    (void)!::write(STDERR_FILENO, head, sizeof head - 1);
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
    // The handler was reset on entry: the signal now ends the process as it would have.
    ::raise(sig);
}

// Past this the work is taken to hang: the binary stops, naming it, rather than running on beside the
// next test.
void wait_or_abort(std::uint64_t since, const char* after) {
    if (background::wait_since(since, background::SCOPE_BOUND)) return;
    std::string names;
    for (const auto& n : background::running_since(since)) names += (names.empty() ? "" : ", ") + n;
    std::fprintf(stderr, "\n*** background work still running %s: %s\n", after, names.c_str());
    std::abort();
}

class BackgroundWorkWait : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { mark_ = background::mark(); }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const std::string after = "after " + std::string(test.test_suite_name()) + "." + test.name();
        wait_or_abort(mark_, after.c_str());
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { wait_or_abort(0, "at the end of the tests"); }

    std::uint64_t mark_ = 0;
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new BackgroundWorkWait);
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
