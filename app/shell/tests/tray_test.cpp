/*
 * Pins the tooltip to an exact, case-sensitive match of the state text: "Recording", an empty text
 * and other states all read as idle.
 */
#include <gtest/gtest.h>

#include "tamsu_app/tray.hpp"

namespace {

TEST(Tray, TooltipFollowsTheExactStateText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"recording", "Tamsu — recording"}, {"paused", "Tamsu — paused"}, {"stopped", "Tamsu — idle"},
        {"Recording", "Tamsu — idle"},      {"idle", "Tamsu — idle"},     {"", "Tamsu — idle"},
    };
    for (auto [state, tooltip] : cases) EXPECT_EQ(tamsu_app::tray_tooltip_text(state), tooltip) << state;
}

}  // namespace
