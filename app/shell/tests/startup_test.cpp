/*
 * Checks the startup helpers by what they return for fixed inputs: the compositor mode text, the
 * live thread count, and the banner, which prints that same thread count.
 */
#include <gtest/gtest.h>

#include "tamsu_app/startup.hpp"

namespace {

namespace st = tamsu_app::startup;

TEST(Startup, CompositorModeFollowsTheTwoSwitches) {
    // A null pointer is an unset switch. "1" and "true" in any letter case turn one on, while
    // "yes", " 1" and "true " do not, as nothing is trimmed. With both on, the compositing text
    // wins.
    const struct {
        const char *dmabuf, *compositing;
        std::string_view mode;
    } cases[] = {
        {nullptr, nullptr, "hardware (dmabuf/GBM, WebKit-default)"},
        {"1", "TRUE", "software (compositing disabled)"},
        {"1", nullptr, "software (dmabuf disabled, GBM fallback off)"},
        {"tRuE", "0", "software (dmabuf disabled, GBM fallback off)"},
        {"yes", "0", "hardware (dmabuf/GBM, WebKit-default)"},
        {"", " 1", "hardware (dmabuf/GBM, WebKit-default)"},
        {"\xff", "true ", "hardware (dmabuf/GBM, WebKit-default)"},
    };
    for (const auto& c : cases) EXPECT_EQ(st::compositor_mode(c.dmabuf, c.compositing), c.mode);
}

TEST(Startup, LiveWhisperThreadsAreHalfTheCoresBetweenOneAndSix) {
    // Halving rounds down, so 11 cores give 5. The limits apply afterwards: 0 and 1 cores are
    // raised to 1 thread, and 64 cores, halved to 32, are cut to 6.
    const std::pair<unsigned, unsigned> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {8, 4}, {10, 5}, {11, 5}, {12, 6}, {64, 6}};
    for (auto [cores, threads] : cases) EXPECT_EQ(st::live_whisper_threads(cores), threads) << cores;
}

TEST(Startup, BannerLines) {
    const auto lines = st::banner_lines(8, true, "1.3.0", "abcdef0");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "=== tamsu telemetry ===");
    EXPECT_TRUE(lines[1].starts_with("platform: os=linux arch=")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" cores=8 form_factor=laptop mac=false metal=false")) << lines[1];
    EXPECT_EQ(lines[2], "version: 1.3.0 sha: abcdef0");
    EXPECT_EQ(lines[3], "asr caps: live_whisper_threads=4 finalize_whisper_threads<=8");
    // An unknown core count is printed as 0 as it stands, although the thread count for it is
    // raised to 1.
    EXPECT_NE(st::banner_lines(0, false, "1.3.0", "x")[1].find("cores=0 form_factor=desktop"), std::string::npos);
}

}  // namespace
