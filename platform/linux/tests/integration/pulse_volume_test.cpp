/*
 * Checks microphone volume from both ends. Levels set through the engine are read back with pactl,
 * so the server's own view is compared, and one level is also read back through the engine. A
 * sink's monitor must be refused for reading and for writing.
 */
#include <gtest/gtest.h>

#include <regex>

#include "audio_engine/endpoint_volume.hpp"
#include "support/pulse_fixture.hpp"

namespace platform_linux::testing {
namespace {

using PulseVolume = PulseFixture;

TEST_F(PulseVolume, LevelsAreWrittenToEveryChannelAndClamped) {
    load_mic("vmic", "Virtual Mic");
    auto id = audio_engine::source_id_hash("vmic");
    // Levels outside 0 to 1 are clamped: 1.7 becomes 1.0 and shows as 100%, -0.3 becomes 0 and
    // shows as 0%.
    const std::pair<float, int> cases[] = {{0.5f, 50}, {1.7f, 100}, {-0.3f, 0}};
    for (auto [level, percent] : cases) {
        ASSERT_TRUE(audio_engine::set_mic_volume(*backend, id, level)) << level;
        auto out = harness->pactl({"get-source-volume", "vmic"});
        ASSERT_TRUE(out) << out.error();
        std::vector<int> shown;
        // Picks the number in front of each percent sign, one per channel; the raw and decibel
        // values in the same output have no percent sign.
        std::regex pattern(R"((\d+)%)");
        for (std::sregex_iterator it(out->begin(), out->end(), pattern), end; it != end; ++it)
            shown.push_back(std::stoi((*it)[1]));
        // Both channels of the stereo source carry the level.
        EXPECT_EQ(shown, std::vector<int>(2, percent)) << level << ": " << *out;
    }
    ASSERT_TRUE(audio_engine::set_mic_volume(*backend, id, 0.5f));
    auto level = audio_engine::get_mic_volume(*backend, id);
    ASSERT_TRUE(level);
    EXPECT_NEAR(*level, 0.5f, 0.001f);
}

TEST_F(PulseVolume, OnlyMicrophonesAreMatched) {
    load_sink("desk", "Desk");
    // This is the id under which the sink's monitor is listed, so the lookup fails because of the
    // kind of source and not because the id is unknown.
    auto monitor_id = audio_engine::source_id_hash("desk");
    auto read = backend->read_mic_volume(monitor_id);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), fmt::format("source not found: mic id={}", monitor_id));
    EXPECT_FALSE(audio_engine::set_mic_volume(*backend, monitor_id, 0.5f));
    // The monitor source's own name is not a microphone either.
    EXPECT_FALSE(audio_engine::get_mic_volume(*backend, audio_engine::source_id_hash("desk.monitor")));
}

}  // namespace
}  // namespace platform_linux::testing
