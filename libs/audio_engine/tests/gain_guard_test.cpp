/*
 * Drives ClipGainGuard through timed sequences of frames and checks after each one whether the
 * gain changed and what it became. Frames are synthetic, with a chosen number of samples at the
 * clipping level, and time is passed in as a number, so rules that span 30 s run without waiting.
 * One loop plays the scenario table with a new guard per row. The steps inside a row depend on
 * each other, because the open window, the wait after a change and the run of unclipped windows
 * carry over from call to call.
 */
#include "audio_engine/gain_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using audio_engine::ClipGainGuard;

namespace {

// One observe call: `clipped` of `samples` samples at `clip_value`, the rest well below it.
struct Step {
    std::uint64_t t_ms;
    std::size_t samples;
    // Must not exceed `samples`, since frame_of writes this many entries by index.
    std::size_t clipped;
    bool changed;
    float gain_after;
    std::int16_t clip_value = 32767;
};

struct Scenario {
    std::string name;
    float gain;
    float ceiling;
    std::vector<Step> steps;
};

constexpr std::size_t N = 100;

std::vector<std::int16_t> frame_of(const Step& s) {
    std::vector<std::int16_t> f(s.samples, 1000);
    for (std::size_t i = 0; i < s.clipped; ++i) f[i] = s.clip_value;
    return f;
}

}  // namespace

TEST(ClipGainGuard, Scenarios) {
    // The frame that opens a window counts in it: 150 + 149 samples with 2 + 1 clipped is 3 of
    // 299, just over 1 %, while 2 of 200 is not over. Lowering multiplies by 0.8 and raising by
    // 1.12, then the limit applies: 0.22 gives 0.176, held at 0.2. The 30 s run starts when the
    // first unclipped window closes, so a window closed at 1500 leads to a raise at 31500, not at
    // 30000.
    const Scenario scenarios[] = {
        {"the first call only opens the window", 1.0f, 1.0f, {{0, N, N, false, 1.0f}}},
        {"an empty frame is ignored", 1.0f, 1.0f, {{0, 0, 0, false, 1.0f}, {1500, N, N, false, 1.0f}, {3000, N, N, true, 0.8f}}},
        {"a window shorter than 1.5 s decides nothing", 1.0f, 1.0f, {{0, N, N, false, 1.0f}, {1499, N, N, false, 1.0f}, {1500, N, N, true, 0.8f}}},
        {"a clock going backwards decides nothing", 1.0f, 1.0f, {{2000, N, N, false, 1.0f}, {0, N, N, false, 1.0f}}},
        {"exactly 1 % clipped is clean", 1.0f, 1.0f, {{0, N, 1, false, 1.0f}, {1500, N, 1, false, 1.0f}}},
        {"just above 1 % clips", 1.0f, 1.0f, {{0, 150, 2, false, 1.0f}, {1500, 149, 1, true, 0.8f}}},
        {"-32768 and 32440 count as clipped", 1.0f, 1.0f,
         {{0, N, N, false, 1.0f, -32768}, {1500, N, N, true, 0.8f, -32768}, {4500, N, N, true, 0.64f, 32440}}},
        {"32439 does not clip", 1.0f, 1.0f, {{0, N, N, false, 1.0f, 32439}, {1500, N, N, false, 1.0f, 32439}}},
        {"lowering waits 3 s after a change", 1.0f, 1.0f,
         {{0, N, N, false, 1.0f}, {1500, N, N, true, 0.8f}, {3000, N, N, false, 0.8f}, {4500, N, N, true, 0.64f}}},
        {"lowering stops at 0.2", 0.22f, 0.22f,
         {{0, N, N, false, 0.22f}, {1500, N, N, true, 0.2f}, {4500, N, N, false, 0.2f}}},
        {"30 s of clean windows raise by 12 %", 0.5f, 0.8f,
         {{0, N, 0, false, 0.5f}, {1500, N, 0, false, 0.5f}, {30000, N, 0, false, 0.5f}, {31500, N, 0, true, 0.56f},
          {60000, N, 0, false, 0.56f}, {61500, N, 0, true, 0.6272f}}},
        {"a raise stops at the ceiling", 0.5f, 0.52f,
         {{0, N, 0, false, 0.5f}, {1500, N, 0, false, 0.5f}, {31500, N, 0, true, 0.52f}, {61500, N, 0, false, 0.52f}}},
        {"at the ceiling nothing happens", 0.8f, 0.8f, {{0, N, 0, false, 0.8f}, {1500, N, 0, false, 0.8f}, {31500, N, 0, false, 0.8f}}},
        {"a clipping window restarts the clean run", 0.5f, 0.8f,
         {{0, N, 0, false, 0.5f}, {1500, N, 0, false, 0.5f}, {3000, N, N, true, 0.4f}, {4500, N, 0, false, 0.4f},
          {31500, N, 0, false, 0.4f}, {34500, N, 0, true, 0.448f}}},
    };
    for (const auto& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        ClipGainGuard guard(sc.gain, sc.ceiling);
        for (const auto& step : sc.steps) {
            SCOPED_TRACE(step.t_ms);
            EXPECT_EQ(guard.observe(frame_of(step), step.t_ms), step.changed);
            EXPECT_FLOAT_EQ(guard.gain(), step.gain_after);
        }
    }
}

TEST(ClipGainGuard, StartsAtItsLevelWhichIsAlsoTheCeiling) {
    // With one argument the start level doubles as the ceiling.
    ClipGainGuard guard(0.7f);
    EXPECT_FLOAT_EQ(guard.gain(), 0.7f);
    EXPECT_FLOAT_EQ(guard.ceiling(), 0.7f);
}
