/*
 * Checks how a recording is cut into windows of 160000 samples every 16000, with a zero-filled
 * window for the rest, and how a bad index is reported.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "voxseg/inference/segmentation.hpp"

namespace {

using voxseg::inference::segmentation::WindowPlan;

TEST(WindowPlan, FullWindowsEverySecondAndAPaddedLastWindow) {
    struct Row {
        std::size_t samples;
        std::size_t full;
        std::optional<std::uint64_t> padded_start;
    };
    // 320000 samples hold 11 full windows, the last from 160000, and the padded one follows at the
    // next step, 176000.
    const Row rows[] = {{159999, 0, {}}, {160000, 1, {}}, {160001, 1, 16000}, {320000, 11, 176000}, {0, 0, {}}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.samples);
        std::vector<float> s(r.samples);
        // Sample i holds i + 1, so a value tells its position and 0 can only be padding.
        std::iota(s.begin(), s.end(), 1.0f);
        const WindowPlan plan(s, 160000, 16000);
        EXPECT_EQ(plan.starts().size(), r.full);
        EXPECT_EQ(plan.padded_start(), r.padded_start);
        EXPECT_EQ(plan.total(), r.full + (r.padded_start ? 1 : 0));
        for (std::size_t i = 0; i < r.full; ++i) EXPECT_EQ(plan.starts()[i], i * 16000);
        if (!r.padded_start) continue;
        auto w = plan.window(r.full, "ctx");
        ASSERT_TRUE(w.has_value());
        ASSERT_EQ(w->size(), 160000u);
        const std::size_t kept = r.samples - *r.padded_start;
        EXPECT_EQ((*w)[0], static_cast<float>(*r.padded_start + 1));
        EXPECT_EQ((*w)[kept - 1], s.back());
        for (std::size_t i = kept; i < 160000; ++i) ASSERT_EQ((*w)[i], 0.0f) << i;
    }
}

TEST(WindowPlan, FetchErrorsCarryTheContext) {
    std::vector<float> exact(160000, 0.5f);
    const WindowPlan one(exact, 160000, 16000);
    // With one full window and no padded one, index 1 is the missing padded slot; index 2 lies
    // beyond it and gets the other message.
    EXPECT_EQ(one.window(1, "segmentation run tail window").error(),
              "segmentation run tail window: missing padded window");
    EXPECT_EQ(one.window(2, "ctx").error(), "ctx: window index 2 exceeded total window count 1");
    auto full = one.window(0, "ctx");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->data(), exact.data());  // a view, not a copy
}

}  // namespace
