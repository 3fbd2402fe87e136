// A test binary that aborts says where: the backtrace goes to standard error before the process ends.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(FailureReportDeathTest, AnAbortPrintsTheAbortingThreadsBacktrace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::abort(), "SIGABRT, backtrace of the aborting thread:\n.*\\(");
}

}  // namespace
