/*
 * Runs health_tick over a simulated clock and checks which device events come out and at which
 * tick. Frames and ticks meet in the CaptureHealthStamps that the test and CaptureHealth share:
 * advance_to stamps each frame's time and peak there, and the next tick compares those times with
 * its own. The clock, the stamps and the collected events carry over from one advance_to call to
 * the next, so a test tells its story as successive stretches of sound. The last test checks the
 * stamps alone, without a tick.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "recording/supervision/capture_health.hpp"

namespace {

namespace ev = audio_engine::device_event;
using audio_engine::CaptureTrack;
using audio_engine::DeviceEvent;
using recording::live_pipeline::CaptureHealth;
using recording::live_pipeline::CaptureHealthStamps;

const CaptureTrack kMic = CaptureTrack::Mic;
const CaptureTrack kSystem = CaptureTrack::System;

// A virtual recording: each track delivers one frame of a given peak every 20 ms while its source says so,
// and the health task ticks every 1000 ms. Events are collected with their tick time.
struct Tracks {
    std::shared_ptr<CaptureHealthStamps> mic = std::make_shared<CaptureHealthStamps>();
    std::shared_ptr<CaptureHealthStamps> system = std::make_shared<CaptureHealthStamps>();
    // Built from the two pointers above, so mic and system must stay declared before it.
    CaptureHealth health{mic, system};
    std::uint64_t now = 0;
    std::vector<std::pair<std::uint64_t, DeviceEvent>> events;
    std::size_t mic_silent = 0;
    audio_engine::DeviceEventSender sink;  // no receiver: sends are dropped

    using Peak = std::function<std::optional<std::int16_t>(std::uint64_t t)>;  // nothing: no frame
    void advance_to(std::uint64_t end, const Peak& mic_peak, const Peak& system_peak = {}, bool paused = false) {
        for (; now < end; now += 20) {
            // The tick runs before the frames of the same instant: a tick at 3000 sees nothing
            // newer than the frame of 2980.
            if (now % 1000 == 0) {
                auto tick = recording::live_pipeline::health_tick(health, now, paused, sink);
                for (auto& e : tick.events) events.emplace_back(now, e);
                // Counts the ticks that reported a silent mic, so a test can tell one report from
                // a repeated one.
                mic_silent += tick.mic_silent;
            }
            for (auto [stamps, peak] : {std::pair{mic.get(), &mic_peak}, std::pair{system.get(), &system_peak}}) {
                if (!*peak) continue;
                if (auto p = (*peak)(now)) {
                    std::vector<std::int16_t> frame(320, 0);
                    // One sample carries the peak and the rest stay zero, so the result depends on
                    // the frame's peak and not on its average level.
                    frame[7] = *p;
                    stamps->stamp(frame, now);
                }
            }
        }
    }
};

Tracks::Peak constant(std::int16_t p) {
    return [p](std::uint64_t) { return std::optional<std::int16_t>(p); };
}

TEST(CaptureHealth, FramesThatStopGiveOneStreamDiedAndMicSilent) {
    Tracks r;
    r.advance_to(3000, constant(2000));
    r.advance_to(30000, [](std::uint64_t) { return std::optional<std::int16_t>(); });
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].second, DeviceEvent(ev::StreamDied{kMic, audio_engine::NoFrames{}}));
    EXPECT_EQ(r.events[0].first, 8000u);  // first tick where the last frame (2980) is more than 5000 ms old
    EXPECT_EQ(r.mic_silent, 1u);
    r.advance_to(40000, constant(2000));  // frames return: no event of their own
    EXPECT_EQ(r.events.size(), 1u);
}

TEST(CaptureHealth, DigitalZerosGiveSilenceStartedThenEnded) {
    Tracks r;
    r.advance_to(15000, constant(0));
    ASSERT_EQ(r.events.size(), 1u);
    // Ticks are 1000 ms apart, so the start shows at 11000, the first tick with more than ten
    // seconds of zeros behind it.
    EXPECT_EQ(r.events[0], std::make_pair(std::uint64_t{11000}, DeviceEvent(ev::SilenceStarted{kMic})));
    EXPECT_EQ(r.mic_silent, 1u);
    r.advance_to(17000, constant(2000));
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[1].second, DeviceEvent(ev::SilenceEnded{kMic}));
}

TEST(CaptureHealth, QuietPeaksStartQuietAndAnAudiblePeakEndsIt) {
    Tracks r;
    r.advance_to(12000, constant(5));
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0], std::make_pair(std::uint64_t{11000}, DeviceEvent(ev::QuietStarted{kMic})));
    // The tick at 12000 comes before the first of these frames. Peaks of 8 are stamped from 12000
    // to 12480, and the tick at 13000 finds them although the peak is back at 5 by then.
    r.advance_to(12500, constant(8));
    r.advance_to(14000, constant(5));
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[1], std::make_pair(std::uint64_t{13000}, DeviceEvent(ev::QuietEnded{kMic})));
    EXPECT_EQ(r.mic_silent, 0u);
}

TEST(CaptureHealth, DeadAirAfterTwoMinutesBelowTheFloorAndALoudPeakEndsIt) {
    Tracks r;
    r.mic->loud_threshold.store(58);
    r.mic->last_loud_ms.store(1);  // armed at the start
    r.advance_to(125000, constant(30));
    ASSERT_EQ(r.events.size(), 1u);
    // The tick at 120000 is only 119999 ms after the stamp of 1, so the two minutes are first
    // complete at 121000.
    EXPECT_EQ(r.events[0], std::make_pair(std::uint64_t{121000}, DeviceEvent(ev::DeadAirStarted{kMic})));
    // Exactly one frame, stamped at 125000 after that instant's tick. Its peak equals the
    // threshold, which already counts as loud.
    r.advance_to(125020, constant(58));
    r.advance_to(128000, constant(30));
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[1], std::make_pair(std::uint64_t{126000}, DeviceEvent(ev::DeadAirEnded{kMic})));
}

TEST(CaptureHealth, NoFloorNoDeadAirAndASwitchToNoFloorEndsIt) {
    Tracks r;
    r.advance_to(300000, constant(30));
    EXPECT_TRUE(r.events.empty());

    Tracks armed;
    armed.mic->loud_threshold.store(58);
    armed.advance_to(125000, constant(30));
    ASSERT_EQ(armed.events.size(), 1u);
    armed.mic->loud_threshold.store(0);  // a switch to a device without residue history
    armed.advance_to(126020, constant(30));
    ASSERT_EQ(armed.events.size(), 2u);
    EXPECT_EQ(armed.events[1].second, DeviceEvent(ev::DeadAirEnded{kMic}));
}

TEST(CaptureHealth, PauseSilencesAndResumeRestartsEveryWindow) {
    Tracks r;
    r.mic->loud_threshold.store(58);
    r.advance_to(5000, constant(2000));
    r.advance_to(60000, {}, {}, true);  // paused: no frames, no events
    EXPECT_TRUE(r.events.empty());
    r.advance_to(61000, {}, {}, false);  // the first tick after the resume re-arms only
    EXPECT_TRUE(r.events.empty());
    // No frame came in this stretch, so both stamps were set by the tick itself. With the old
    // stamp of 4980 the track would look 55020 ms dead.
    EXPECT_EQ(r.mic->last_frame_ms.load(), 60000u);
    EXPECT_EQ(r.mic->last_loud_ms.load(), 60000u);
    r.advance_to(70000, constant(2000));
    EXPECT_TRUE(r.events.empty());
}

TEST(CaptureHealth, SystemTrackWatchedOnlyAfterItsFirstFrame) {
    Tracks r;
    r.advance_to(60000, constant(2000));
    EXPECT_TRUE(r.events.empty());
    r.advance_to(61000, constant(2000), constant(2000));
    // The last system frame is at 60980, while the mic goes on and must raise nothing.
    r.advance_to(80000, constant(2000), {});
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].second, DeviceEvent(ev::StreamDied{kSystem, audio_engine::NoFrames{}}));
    EXPECT_EQ(r.mic_silent, 0u);
}

TEST(CaptureHealth, SilenceOnAQuietTrackEndsQuietInTheSameTick) {
    Tracks r;
    r.advance_to(12000, constant(5));
    r.advance_to(30000, constant(0));
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[1].second, DeviceEvent(ev::SilenceStarted{kMic}));
    EXPECT_EQ(r.events[2].second, DeviceEvent(ev::QuietEnded{kMic}));
    // Silence takes over from quiet within one tick, with the start listed before the end.
    EXPECT_EQ(r.events[1].first, r.events[2].first);
}

TEST(CaptureHealthStamps, PeakAndClampRules) {
    CaptureHealthStamps s;
    s.loud_threshold.store(100);
    std::vector<std::int16_t> frame(320, 0);
    frame[3] = -32768;
    s.stamp(frame, 0);
    EXPECT_EQ(s.last_frame_ms.load(), 1u);  // 0 counts as 1
    EXPECT_EQ(s.last_loud_ms.load(), 1u);
    // The magnitude of -32768 does not fit in 16 bits, so the peak is held at 32767.
    EXPECT_EQ(recording::live_pipeline::frame_peak(frame), 32767);
    // An empty frame still proves that the stream lives: it moves last_frame_ms but leaves the
    // nonzero stamp alone.
    s.stamp(std::vector<std::int16_t>{}, 50);
    EXPECT_EQ(s.last_frame_ms.load(), 50u);
    EXPECT_EQ(s.last_nonzero_ms.load(), 1u);
}

}  // namespace
