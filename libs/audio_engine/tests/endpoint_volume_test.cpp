/*
 * Sets and reads levels by endpoint id through the fake back end, to check what is stored and what
 * is refused.
 */
#include "audio_engine/endpoint_volume.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/fake_backend.hpp"

namespace audio_engine {
namespace {

TEST(EndpointVolume, LevelsAreClampedBeforeTheyReachTheBackend) {
    testing::FakeBackend backend;
    backend.levels[7] = 0.5f;
    // Values outside 0 to 1 are pulled to the nearer end and still succeed: 1.7 is stored as 1.0
    // and -0.3 as 0.0.
    const std::pair<float, float> cases[] = {{1.7f, 1.0f}, {-0.3f, 0.0f}, {0.25f, 0.25f}, {0.0f, 0.0f}, {1.0f, 1.0f}};
    for (auto [asked, stored] : cases) {
        EXPECT_TRUE(set_mic_volume(backend, 7, asked));
        EXPECT_EQ(get_mic_volume(backend, 7), stored) << asked;
    }
}

// Clamping leaves NaN as NaN, so the setter has to refuse it, and the earlier 0.5 stays.
TEST(EndpointVolume, NotANumberIsRefusedAndLeavesTheLevelAlone) {
    testing::FakeBackend backend;
    backend.levels[7] = 0.5f;
    EXPECT_FALSE(set_mic_volume(backend, 7, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(get_mic_volume(backend, 7), 0.5f);
    EXPECT_TRUE(std::isnan(clamp_level(std::numeric_limits<float>::quiet_NaN())));
}

TEST(EndpointVolume, AnUnknownIdGivesNothingAndFalse) {
    testing::FakeBackend backend;
    EXPECT_EQ(get_mic_volume(backend, 99), std::nullopt);
    EXPECT_FALSE(set_mic_volume(backend, 99, 0.5f));
}

}  // namespace
}  // namespace audio_engine
