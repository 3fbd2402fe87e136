// The hop ladder: when it widens, narrows, holds, and reports a sustained backlog.
#include <gtest/gtest.h>

#include "providers_local/streaming/controller.hpp"

namespace {

using providers_local::streaming::controller::DEFAULT_LADDER;
using providers_local::streaming::controller::HopController;

TEST(HopLadder, InvalidLaddersFallBackToTheDefault) {
    const std::vector<std::vector<std::int64_t>> invalid{{500, 500, 1000}, {0, 1000}, {1000, -5}, {}};
    for (const auto& ladder : invalid) EXPECT_EQ(HopController(ladder).ladder(), DEFAULT_LADDER);
    HopController single({2500});
    const auto slot = single.register_stream();
    EXPECT_EQ(single.record_decode(slot, 9000, 10), 2500);
    EXPECT_EQ(single.record_decode(slot, 0, 50000), 2500);
}

struct Step {
    std::size_t slot;
    std::uint64_t cost_ms;
    std::uint64_t now_ms;
    std::int64_t hop_after;
};

struct Scenario {
    const char* name;
    std::size_t streams;
    std::vector<Step> steps;
};

// Rungs are reached through decodes costing at least the hop, which widen at once.
std::vector<Step> climb_to_3000() {
    return {{0, 1000, 1000, 1500}, {0, 1500, 2000, 2000}, {0, 2000, 3000, 3000}};
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> out;
    // 1200 >= 1000 widens ignoring the hold; 1200 / 1500 = 0.8 <= 0.9, so one rung.
    out.push_back({"first decode of 1200 ms widens to 1500", 1, {{0, 1200, 100, 1500}}});
    // Two streams at 700 ms: load 1.4 once the hold is over; 1400 / 1500 > 0.9, so two rungs.
    out.push_back({"load 1.4 jumps to 2000", 2, {{0, 700, 3900, 1000}, {1, 700, 3950, 1000}, {0, 700, 4000, 2000}}});
    // Within the hold nothing changes, whatever the load.
    out.push_back({"hold of 4 s", 2, {{0, 900, 100, 1000}, {1, 900, 200, 1000}, {0, 999, 3999, 1000}}});
    // Narrowing needs 30 s of calls below load 0.5, then 30 s more for the next rung.
    {
        auto steps = climb_to_3000();
        // ema 1405 -> 983.5 (0.33) at 4000: underloaded from here.
        for (std::uint64_t t = 4000; t < 34000; t += 1000) steps.push_back({0, 0, t, 3000});
        steps.push_back({0, 0, 34000, 2000});
        for (std::uint64_t t = 35000; t < 64000; t += 1000) steps.push_back({0, 0, t, 2000});
        steps.push_back({0, 0, 64000, 1500});
        out.push_back({"30 s of underload per narrowing", 1, steps});
    }
    {
        auto steps = climb_to_3000();
        for (std::uint64_t t = 4000; t < 20000; t += 1000) steps.push_back({0, 0, t, 3000});
        // A second stream's first decode lifts the load to 0.5 or more: the count restarts.
        steps.push_back({1, 1600, 20000, 3000});
        // That slot ages out after 9 s (3 x hop); from then the load is low again.
        for (std::uint64_t t = 30000; t < 60000; t += 1000) steps.push_back({0, 0, t, 3000});
        steps.push_back({0, 0, 60000, 2000});
        out.push_back({"one call at load 0.5 restarts the count", 2, steps});
    }
    // A stream index that was never registered changes no slot but may still move the rung.
    out.push_back({"unregistered slot", 1, {{7, 5000, 100, 1500}}});
    return out;
}

TEST(HopLadder, Examples) {
    for (const auto& sc : scenarios()) {
        HopController c;
        for (std::size_t i = 0; i < sc.streams; ++i) c.register_stream();
        for (std::size_t i = 0; i < sc.steps.size(); ++i) {
            const auto& st = sc.steps[i];
            EXPECT_EQ(c.record_decode(st.slot, st.cost_ms, st.now_ms), st.hop_after) << sc.name << ", step " << i << " at " << st.now_ms;
        }
    }
}

TEST(HopLadder, SustainedBacklogFourSecondsAfterTheTopRungOverloads) {
    HopController c;
    const auto slot = c.register_stream();
    EXPECT_EQ(c.record_decode(slot, 10000, 1000), 2000);  // 10000 / 1500 > 0.9: two rungs
    EXPECT_EQ(c.record_decode(slot, 10000, 2000), 4000);
    EXPECT_EQ(c.record_decode(slot, 10000, 3000), 5000);
    EXPECT_FALSE(c.sustained_backlog(3000));              // reached the top, not yet overloaded there
    EXPECT_EQ(c.record_decode(slot, 10000, 10000), 5000);  // first overloaded call on the top rung
    EXPECT_FALSE(c.sustained_backlog(13999));
    EXPECT_TRUE(c.sustained_backlog(14000));
    EXPECT_EQ(c.record_decode(slot, 6000, 12000), 5000);  // still overloaded: the streak goes on
    EXPECT_TRUE(c.sustained_backlog(14000));
    // ema 8800 -> 6160 (still >= 1) -> 4312: below load 1.0 clears it.
    c.record_decode(slot, 0, 15000);
    EXPECT_TRUE(c.sustained_backlog(15000));
    c.record_decode(slot, 0, 16000);
    EXPECT_FALSE(c.sustained_backlog(30000));
}

TEST(HopLadder, SkippedPassPullsTheAverageDown) {
    HopController c;
    const auto slot = c.register_stream();
    c.record_decode(slot, 800, 5000);
    EXPECT_DOUBLE_EQ(c.load(5000), 0.8);
    c.record_decode(slot, 0, 6000);
    EXPECT_NEAR(c.load(6000), 0.56, 1e-12);
    EXPECT_DOUBLE_EQ(c.load(6000 + 5001), 0.0);  // older than the horizon
}

}  // namespace
