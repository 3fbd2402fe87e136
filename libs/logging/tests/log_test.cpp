/*
 * Checks that an admitted record reaches the sink formatted and a Debug one does not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log.hpp"

TEST(Log, SinkReceivesFormattedRecordsAboveTheLevel) {
    std::vector<std::string> got;
    auto prev = logging::set_sink([&](logging::Level l, std::string_view t, std::string_view m) {
        got.push_back(std::string(logging::level_name(l)) + " " + std::string(t) + " " + std::string(m));
    });
    logging::set_max_level(logging::Level::Info);
    logging::info("app_core::x", "n={}", 3);
    logging::debug("app_core::x", "dropped");
    // The sink refers to `got`, so it must be removed before this frame ends.
    logging::set_sink(prev);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "INFO app_core::x n=3");
}
