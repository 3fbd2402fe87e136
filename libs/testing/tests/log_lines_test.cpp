#include "testing/log_lines.hpp"

#include <gtest/gtest.h>

namespace {

// A thread that took the sink just before the capture ended writes through it afterwards: the line goes
// nowhere, and the ended capture's memory is not touched (the address sanitizer run would report it).
TEST(LogLines, ALineThroughASinkTakenBeforeTheEndTouchesNoEndedCapture) {
    logging::Sink taken;
    {
        testing_support::LogLines outer(logging::Level::Info);
        {
            testing_support::LogLines log(logging::Level::Info);
            taken = logging::set_sink({});  // what a writer holds while the capture ends
            logging::set_sink(taken);
            logging::info("test", "seen");
            EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO test seen"});
        }
        taken(logging::Level::Info, "test", "late");
        logging::info("test", "after");
        EXPECT_EQ(outer.lines(), std::vector<std::string>{"INFO test after"});
    }
    taken = {};
}

}  // namespace
