/*
 * Runs the microphone auto gain against fake volumes and a clock that moves only when frames are
 * fed, so minutes of audio pass at once. A test sets starting volumes by source number, feeds
 * clipping or ordinary frames, may switch the mic or turn voice processing on, and then closes.
 * The checks cover the resulting volumes, the logged calls, the journal and the log lines.
 * Together they pin when the gain may write a volume and which value it must put back.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "recording/mic/mic_auto_gain.hpp"
#include "testing/log_lines.hpp"

namespace {

using namespace std::chrono_literals;
using recording::live_pipeline::MicAutoGain;
using Instant = std::chrono::steady_clock::time_point;

// Endpoint volumes by source number; every call is logged. A missing number fails reads and writes.
struct FakeVolumes {
    std::map<std::uint32_t, float> levels;
    bool refuse_reads = false;
    std::vector<std::string> calls;
    // Both callbacks point back at this object, so it must outlive the control and stay in place.
    recording::live_pipeline::MicVolumeControl control() {
        return {[this](std::uint32_t id) -> std::optional<float> {
                    // Logged before the refusal, so failed reads can be counted too.
                    calls.push_back("get " + std::to_string(id));
                    if (refuse_reads || !levels.contains(id)) return std::nullopt;
                    // The check above makes sure that operator[] finds an entry and does not
                    // insert a new one at 0.
                    return levels[id];
                },
                [this](std::uint32_t id, float v) {
                    // Cuts the number to four characters without rounding, so 0.512 is logged as
                    // "0.51".
                    calls.push_back("set " + std::to_string(id) + " " + std::to_string(v).substr(0, 4));
                    if (!levels.contains(id)) return false;
                    levels[id] = v;
                    return true;
                }};
    }
};

// The gain's callbacks point into volumes and now. Both are declared before gain, so they are
// destroyed after it.
struct Fixture {
    FakeVolumes volumes;
    Instant now{std::chrono::hours(1)};
    std::shared_ptr<std::atomic<bool>> voice_processed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<recording::VolumeWriteJournal> journal = std::make_shared<recording::VolumeWriteJournal>();
    std::shared_ptr<recording::KnownDevices> known = std::make_shared<recording::KnownDevices>();
    std::shared_ptr<recording::live_pipeline::CaptureHealthStamps> stamps =
        std::make_shared<recording::live_pipeline::CaptureHealthStamps>();
    std::unique_ptr<MicAutoGain> gain;
    std::size_t levels_offered = 0;

    explicit Fixture(std::map<std::uint32_t, float> start) {
        // The volumes are in place before the gain is built, so it cannot see an empty map.
        volumes.levels = std::move(start);
        gain = std::make_unique<MicAutoGain>(recording::live_pipeline::MicAutoGainInputs{
            "desk", 1, now, stamps, known, voice_processed, journal, volumes.control(), [this] { return now; }});
    }
    // Frames every 20 ms for `d`, clipping (a full-scale square wave) or at an ordinary level.
    void frames(std::chrono::milliseconds d, bool clipping) {
        audio_engine::TapFrame f;
        // The clipping wave changes sign every 20 samples and holds the largest and smallest
        // 16-bit values; the ordinary one alternates between 3000 and -3000.
        for (std::size_t i = 0; i < f.samples.size(); ++i)
            f.samples[i] = clipping ? ((i / 20) % 2 ? 32767 : -32768) : static_cast<std::int16_t>(i % 2 ? 3000 : -3000);
        // A frame is fed before the clock moves, so 20 ms is one frame and 1000 ms is 50, the last
        // of them at 980 ms. On return the clock stands 20 ms past the last frame.
        for (auto end = now + d; now < end; now += 20ms) levels_offered += gain->on_frame(f).has_value();
    }
    std::vector<float> journal_volumes() const {
        std::vector<float> out;
        for (const auto& e : journal->entries) out.push_back(e.volume);
        return out;
    }
};

TEST(MicAutoGain, CapsAHighVolumeAtTheFirstFrameAndRestoresItOnStop) {
    testing_support::LogLines log;
    Fixture fx({{1, 0.95f}});
    // One frame is enough for the cap, before any clipping has been heard.
    fx.frames(20ms, false);
    EXPECT_FLOAT_EQ(fx.volumes.levels[1], 0.8f);
    EXPECT_EQ(log.matching("INFO recording::live_pipeline mic auto-gain: input gain 0.95 at start exceeds 0.80 \xe2\x80\x94 "
                           "capped to avoid opening clip")
                  .size(),
              1u);
    // Puts 10 s between the cap and the restore, so that the cap's journal entry has aged out when
    // the restore is recorded.
    fx.frames(10s, false);
    fx.gain->on_close();
    EXPECT_FLOAT_EQ(fx.volumes.levels[1], 0.95f);
    EXPECT_EQ(log.matching("INFO recording::live_pipeline mic auto-gain: restored input gain to 0.95 on stop").size(), 1u);
    EXPECT_EQ(fx.journal_volumes(), (std::vector<float>{0.95f}));  // the cap's entry is over 2 s older
}

TEST(MicAutoGain, AMicThatNeverClipsIsNeverWritten) {
    Fixture fx({{1, 0.6f}});
    fx.frames(120s, false);
    fx.gain->on_close();
    // The single read takes the starting volume. 0.6 is below the 0.80 cap, and closing writes
    // nothing since there is nothing to restore.
    EXPECT_EQ(fx.volumes.calls, std::vector<std::string>{"get 1"});
    EXPECT_FLOAT_EQ(fx.volumes.levels[1], 0.6f);
}

TEST(MicAutoGain, ClippingLowersStepByStepThenCleanRaisesToTheCeiling) {
    testing_support::LogLines log;
    // Exactly 0.8 does not exceed the cap, so the first change seen comes from clipping.
    Fixture fx({{1, 0.8f}});
    std::vector<float> seen;
    for (int i = 0; i < 40; ++i) {  // 20 s of clipping
        fx.frames(500ms, true);
        // Looks every 500 ms and keeps only changes. The check below allows one step between
        // neighbours, so it also fails if two steps fall within one interval.
        if (seen.empty() || seen.back() != fx.volumes.levels[1]) seen.push_back(fx.volumes.levels[1]);
    }
    ASSERT_GE(seen.size(), 5u);
    // Each step multiplies by 0.8: 0.8, 0.64, 0.512, 0.41, 0.328, 0.262, 0.21. The next would be
    // 0.168 and is held at 0.2.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NEAR(seen[i], std::max(seen[i - 1] * 0.8f, 0.2f), 1e-6) << i;
    EXPECT_FLOAT_EQ(seen.back(), 0.2f);  // never below
    EXPECT_EQ(log.matching("mic clipping \xe2\x80\x94 lowered input gain to 0.64").size(), 1u);
    EXPECT_EQ(log.matching("mic clipping \xe2\x80\x94 lowered input gain to 0.51").size(), 1u);
    fx.frames(450s, false);  // x 1.12 per 30 s clean: 13 steps from 0.2
    // Twelve raises take 0.2 to about 0.78, and the thirteenth would give 0.87 but is held at 0.8.
    // Thirteen steps need 390 s, so 450 s is enough.
    EXPECT_FLOAT_EQ(fx.volumes.levels[1], 0.8f);  // back to the ceiling and no further
    EXPECT_FALSE(log.matching("mic clean \xe2\x80\x94 raised input gain to").empty());
    // Long enough for three more raises, none of which may pass the ceiling.
    fx.frames(100s, false);
    EXPECT_FLOAT_EQ(fx.volumes.levels[1], 0.8f);
}

TEST(MicAutoGain, AVolumeThatCannotBeReadIsNeverWritten) {
    Fixture fx({{1, 0.95f}});
    fx.volumes.refuse_reads = true;
    fx.frames(20s, true);
    fx.gain->on_close();
    // The failed read is not repeated, and 20 s of clipping causes no write: without a known
    // starting volume there would be nothing to restore.
    EXPECT_EQ(fx.volumes.calls, std::vector<std::string>{"get 1"});
    EXPECT_TRUE(fx.journal->entries.empty());
    EXPECT_FLOAT_EQ(fx.volumes.levels[1], 0.95f);
}

TEST(MicAutoGain, LevelUpdatesAtMostEveryEightyMilliseconds) {
    Fixture fx({{1, 0.6f}});
    fx.frames(1000ms, false);  // 50 frames
    // 980 ms up to the last frame holds twelve whole spans of 80 ms (12 x 80 = 960). An offer at
    // time 0 as well would make 13.
    EXPECT_EQ(fx.levels_offered, 12u);
    // The stamp counts from the start time given to the gain, not from the clock's own zero, which
    // lies an hour earlier.
    EXPECT_EQ(fx.stamps->last_frame_ms.load(), 980u);
}

TEST(MicAutoGain, SwitchRestoresTheOldMicAndRebaselines) {
    testing_support::LogLines log;
    Fixture fx({{1, 0.95f}, {2, 0.5f}});
    fx.frames(1s, false);
    // Mic 1 was capped to 0.8 by the first second of frames, so the switch has a volume to put
    // back.
    fx.gain->on_switch({2, "headset"});
    EXPECT_FLOAT_EQ(fx.volumes.levels[1], 0.95f);
    EXPECT_TRUE(log.matching("restored").empty());  // no line for the old mic's restore
    EXPECT_EQ(log.matching("INFO recording::live_pipeline mic auto-gain: re-baselined to switched mic 2").size(), 1u);
    fx.frames(20ms, false);
    // The new mic's volume is read by the next frame at the latest, and no write follows because
    // 0.5 is under the cap.
    EXPECT_EQ(fx.volumes.calls.back(), "get 2");
    fx.gain->on_close();
    EXPECT_FLOAT_EQ(fx.volumes.levels[2], 0.5f);
}

TEST(MicAutoGain, VoiceProcessingTakesTheLevelOver) {
    testing_support::LogLines log;
    Fixture fx({{1, 0.95f}});
    fx.frames(1s, false);
    fx.voice_processed->store(true);
    // The first of these frames sees the flag and gives back 0.95. The clipping that follows must
    // not lower it.
    fx.frames(10s, true);  // no guard while the system owns the level
    EXPECT_FLOAT_EQ(fx.volumes.levels[1], 0.95f);
    EXPECT_EQ(log.matching("mic auto-gain: OS voice processing owns the level \xe2\x80\x94 restored input gain to 0.95").size(), 1u);
    // Changes the map directly, as if someone else had moved the volume, so no call is logged.
    fx.volumes.levels[1] = 0.7f;
    fx.voice_processed->store(false);
    fx.frames(20ms, false);
    EXPECT_FALSE(fx.gain->guarding() == false);
    fx.gain->on_close();
    // The volume found after the takeover is the new baseline; going back to the first one would
    // give 0.95.
    EXPECT_FLOAT_EQ(fx.volumes.levels[1], 0.7f);
    // One read at the start and one when guarding resumes.
    EXPECT_EQ(std::count(fx.volumes.calls.begin(), fx.volumes.calls.end(), "get 1"), 2);
}

}  // namespace
