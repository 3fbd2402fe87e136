// When the live engines report falling behind, and when live Parakeet widens its hop.
#include <gtest/gtest.h>

#include "providers_local/streaming/pacing.hpp"

namespace {

namespace pacing = providers_local::streaming::pacing;
using std::chrono::seconds;

const pacing::Clock::time_point T0{};

TEST(FallingBehind, SixtySecondsOfStreakThenEveryThirty) {
    struct Case {
        int lasts_s;
        std::vector<int> sent_at_s;
    };
    // One observation per second of the streak (a pass each second).
    const std::vector<Case> cases{{59, {}}, {95, {60, 90}}, {61, {60}}};
    for (const auto& c : cases) {
        pacing::FallingBehindPacer p;
        std::vector<int> sent;
        for (int t = 0; t <= c.lasts_s; ++t)
            if (p.observe(true, T0 + seconds(t))) sent.push_back(t);
        EXPECT_EQ(sent, c.sent_at_s) << c.lasts_s;
    }
}

TEST(FallingBehind, ABreakRestartsTheStreakButNotTheRepeatGap) {
    pacing::FallingBehindPacer p;
    for (int t = 0; t < 60; ++t) EXPECT_FALSE(p.observe(true, T0 + seconds(t)));
    EXPECT_TRUE(p.observe(true, T0 + seconds(60)));
    EXPECT_FALSE(p.observe(false, T0 + seconds(61)));
    EXPECT_FALSE(p.observe(true, T0 + seconds(62)));
    EXPECT_FALSE(p.observe(true, T0 + seconds(121)));
    EXPECT_TRUE(p.observe(true, T0 + seconds(122)));
}

TEST(ParakeetBacklog, WidensTwiceThenFallsBehindAtMostEveryThirtySeconds) {
    pacing::ParakeetBacklog b(5000);
    std::vector<std::pair<int, std::int64_t>> widened;
    std::vector<int> behind;
    // A backlog of 60 s per cycle is above twice every hop; one cycle per second for 4 minutes.
    for (int t = 0; t <= 240; ++t) {
        const auto step = b.observe(60000, T0 + seconds(t));
        if (step.widened_to_ms) widened.push_back({t, *step.widened_to_ms});
        if (step.falling_behind) behind.push_back(t);
    }
    EXPECT_EQ(widened, (std::vector<std::pair<int, std::int64_t>>{{60, 10000}, {121, 20000}}));
    // With the hop at four times its base, the streak from 122 s reaches 60 s at 182 s.
    EXPECT_EQ(behind, (std::vector<int>{182, 212}));
    EXPECT_EQ(b.current_hop_ms(), 20000);
}

TEST(ParakeetBacklog, OnlyABacklogAboveTwiceTheHopCounts) {
    pacing::ParakeetBacklog b(3000);
    for (int t = 0; t <= 100; ++t) EXPECT_FALSE(b.observe(6000, T0 + seconds(t)).widened_to_ms);
    EXPECT_FALSE(b.observe(6001, T0 + seconds(101)).widened_to_ms);
    EXPECT_FALSE(b.observe(100, T0 + seconds(160)).widened_to_ms);  // a calm cycle ends the streak
    EXPECT_FALSE(b.observe(6001, T0 + seconds(161)).widened_to_ms);
    EXPECT_TRUE(b.observe(6001, T0 + seconds(221)).widened_to_ms);
}

}  // namespace
