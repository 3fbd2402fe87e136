/*
 * Runs the sleep blocker against a mock logind on its own bus, then against a bus address where
 * nothing listens. In the first case the mock's list of inhibitors shows when SleepInhibitor takes
 * and gives up its lock. In the second the direct call returns an error, while SleepInhibitor
 * still succeeds and a warning is logged.
 */
#include "platform_linux/logind_inhibit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/log_lines.hpp"
#include "testing/logind_mock.hpp"

namespace {

using namespace std::chrono_literals;
using recording::inhibit::SleepInhibitor;

// Polls about every 20 ms for roughly 5 s at most, until the count matches exactly. On timeout it
// returns the last listing it got, so a failed comparison prints what the mock held.
std::vector<std::string> wait_for_inhibitors(const testing_support::LogindMock& mock, std::size_t count) {
    std::vector<std::string> now;
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
        auto listed = mock.inhibitors();
        if (listed && listed->size() == count) return *listed;
        if (listed) now = *listed;
        std::this_thread::sleep_for(20ms);
    }
    return now;
}

TEST(LogindInhibit, HoldsSleepForTheLifeOfTheInhibitor) {
    auto mock = testing_support::LogindMock::start();
    ASSERT_TRUE(mock.has_value()) << mock.error();
    auto blocker = platform_linux::make_logind_sleep_blocker({.bus_address = (*mock)->address()});
    {
        auto inhibitor = SleepInhibitor::acquire("2024-05-01_meeting", blocker);
        ASSERT_TRUE(inhibitor.has_value());
        EXPECT_EQ(wait_for_inhibitors(**mock, 1),
                  std::vector<std::string>{"sleep:idle|Tamsu|Tamsu is recording session 2024-05-01_meeting|block"});
    }
    // Releasing drops the descriptor, which is what ends a logind inhibition.
    EXPECT_TRUE(wait_for_inhibitors(**mock, 0).empty());
}

TEST(LogindInhibit, WithoutABusTheRecordingGoesOnWithAWarning) {
    testing_support::LogLines log;
    testing_support::TempDir dir;
    // The fresh temporary directory holds no such socket, so connecting fails.
    auto blocker = platform_linux::make_logind_sleep_blocker({.bus_address = "unix:path=" + (dir / "no-bus").string()});
    auto direct = blocker->block_sleep("x");
    ASSERT_FALSE(direct.has_value());
    EXPECT_NE(direct.error().find("no-bus"), std::string::npos) << direct.error();

    auto inhibitor = SleepInhibitor::acquire("s-9", blocker);
    ASSERT_TRUE(inhibitor.has_value());
    EXPECT_TRUE(log.wait_for("SetThreadExecutionState failed; sleep inhibition disabled (Tamsu is recording session s-9)"));
}

}  // namespace
