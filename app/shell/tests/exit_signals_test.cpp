// Stop signals as the application's exit request, each case in a child process of its own (the
// handlers are process-wide): the first signal asks for the exit once, a further one ends the process
// at once with 128 plus its number, and so does any signal before the exit can be asked for or after
// it began.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "tamsu_app/exit_signals.hpp"

namespace {

namespace sig = tamsu_app::exit_signals;
using namespace std::chrono_literals;

std::atomic<int> requests{0};

// Waits (bounded) until the waiter thread asked for the exit.
void wait_for_request() {
    for (int i = 0; i < 3000 && requests.load() == 0; ++i) std::this_thread::sleep_for(10ms);
}

[[noreturn]] void end_with_requests() {
    std::fprintf(stderr, "requests=%d\n", requests.load());
    std::fflush(stderr);
    std::_Exit(0);
}

class ExitSignals : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ExitSignals, TheFirstSignalAsksForTheExitOnce) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EXIT(
            {
                ASSERT_TRUE(sig::install());
                sig::arm([] { ++requests; });
                std::raise(signo);
                wait_for_request();
                end_with_requests();
            },
            ::testing::ExitedWithCode(0), "requests=1")
            << signo;
    }
}

TEST_F(ExitSignals, ASecondSignalWhileTheExitRunsEndsTheProcessWith128PlusItsNumber) {
    struct Case {
        int first, second, status;
    };
    for (const Case c : {Case{SIGTERM, SIGINT, 130}, Case{SIGINT, SIGINT, 130}, Case{SIGINT, SIGTERM, 143}, Case{SIGTERM, SIGHUP, 129}}) {
        EXPECT_EXIT(
            {
                ASSERT_TRUE(sig::install());
                // The exit runs for as long as the request takes.
                sig::arm([] {
                    ++requests;
                    std::this_thread::sleep_for(60s);
                });
                std::raise(c.first);
                wait_for_request();
                std::raise(c.second);
                end_with_requests();
            },
            ::testing::ExitedWithCode(c.status), "")
            << c.first << " then " << c.second;
    }
}

TEST_F(ExitSignals, ASignalAfterTheExitBeganEndsTheProcessAtOnce) {
    EXPECT_EXIT(
        {
            ASSERT_TRUE(sig::install());
            sig::arm([] { ++requests; });
            sig::disarm();
            std::raise(SIGTERM);
            end_with_requests();
        },
        ::testing::ExitedWithCode(143), "");
}

TEST_F(ExitSignals, ASignalBeforeTheExitCanBeAskedForEndsTheProcess) {
    EXPECT_EXIT(
        {
            ASSERT_TRUE(sig::install());
            std::raise(SIGHUP);
            std::this_thread::sleep_for(60s);
            end_with_requests();
        },
        ::testing::ExitedWithCode(129), "");
}

}  // namespace
