/*
 * Tests how live system audio is levelled, placed on the session's timeline and passed on. The
 * first two tests drive the leveller and the peak history directly; the third pushes frames
 * through a SystemFeed that shares its anchor, offset and history with the test, which reads the
 * results from them. The last runs the tee on the test's own thread, with one of its two outputs
 * already closed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "recording/live/system_feed.hpp"
#include "testing/log_lines.hpp"

namespace {

namespace lp = recording::live_pipeline;

struct LevelCase {
    const char* name;
    float env_before;
    std::int16_t sample;  // the batch: one sample of this value
    float floor;
    float gain;
    std::int16_t after;
};

// The expected gains fit 0.15 divided by the envelope, held between 1 and 8: 0.15 / 0.05 gives 3,
// while 0.15 / 0.003 gives 50 and is cut to 8. In the second row the peak, 327 / 32768 or about
// 0.01, lies under the floor of 0.02, so the gain stays 1.
TEST(LiveLeveller, RaisesQuietSpeechOnlyAboveTheFloor) {
    const std::vector<LevelCase> cases = {
        {"peak 0.05 at env 0.05 is raised by 3", 0.05f, 1638, 0.02f, 3.0f, 4914},
        {"peak below the floor is not raised", 0.001f, 327, 0.02f, 1.0f, 327},
        {"never more than 8", 0.003f, 100, 0.0f, 8.0f, 800},
        {"loud audio is left alone", 0.15f, 16000, 0.02f, 1.0f, 16000},
    };
    for (const auto& c : cases) {
        lp::Leveller l{c.env_before, c.floor};
        std::vector<std::int16_t> batch{c.sample};
        // The peak is taken first because level rewrites the batch in place.
        const float peak = lp::peak_of(batch);
        EXPECT_NEAR(l.level(batch, peak), c.gain, 0.01f) << c.name;
        EXPECT_NEAR(batch[0], c.after, 3) << c.name;
    }
    lp::Leveller clamp{0.02f, 0.0f};  // gain 7.5 on a batch whose other sample is near full scale
    // -20000 times 7.5 is -150000, which must saturate at -32768 and not wrap. The peak is passed
    // as 0.02 by hand; the batch's own is about 0.61.
    std::vector<std::int16_t> batch{-20000, 600};
    EXPECT_FLOAT_EQ(clamp.level(batch, 0.02f), 7.5f);
    EXPECT_EQ(batch[0], -32768);
}

TEST(LevelHistory, BucketsKeepTheLargerPeakAndThreeMinutes) {
    lp::LevelHistory h;
    // The NaN shares the first 100 ms bucket with the next two peaks and must not keep 0.2 from
    // winning.
    h.record_peak(0, std::nanf(""));
    h.record_peak(50, 0.2f);
    h.record_peak(99, 0.1f);
    ASSERT_EQ(h.entries.size(), 1u);
    EXPECT_FLOAT_EQ(h.entries[0].second, 0.2f);
    // Adds 1800 buckets, 100 to 180000, to the one at 0; three minutes hold 1800 of them.
    for (std::uint64_t t = 100; t < 180100; t += 100) h.record_peak(t, 0.01f);
    EXPECT_EQ(h.entries.size(), 1800u);
    EXPECT_EQ(h.entries.front().first, 100u);  // the 1801st bucket dropped the oldest
    EXPECT_EQ(h.entries.back().first, 180000u);
}

audio_engine::TapFrame stamped(std::uint64_t host_ns) {
    audio_engine::TapFrame f;
    f.host_ns = host_ns;
    f.samples.fill(100);
    return f;
}

TEST(SystemFeed, AnchorsOnceAgainstTheMicClock) {
    testing_support::LogLines log;
    auto anchor = std::make_shared<lp::MicClockAnchor>();
    auto offset = std::make_shared<lp::TrackOffset>(0);
    auto levels = std::make_shared<lp::LevelHistory>();
    lp::SystemFeed feed({anchor, offset, levels, nullptr});
    anchor->set_once(10'000'000'000);
    anchor->set_once(1);  // set once
    feed.push(stamped(0));  // unstamped frames do not anchor
    EXPECT_EQ(offset->load(), 0u);
    feed.push(stamped(12'500'000'000));
    // 12.5 s minus the mic's 10 s. Had the second set_once taken effect, this would be about
    // 12500.
    EXPECT_EQ(offset->load(), 2500u);
    EXPECT_EQ(feed.elapsed_ms(), 2520u);
    EXPECT_EQ(levels->entries.back().first, 2500u);
    EXPECT_EQ(log.matching("INFO recording::live_pipeline live pipeline: system stream anchored 2.5s into the session (tap idle)").size(), 1u);
    feed.push(stamped(20'000'000'000));
    EXPECT_EQ(offset->load(), 2500u);

    // A system stream stamped before the mic's first stamp keeps offset 0 for good.
    auto late = std::make_shared<lp::MicClockAnchor>();
    auto off2 = std::make_shared<lp::TrackOffset>(0);
    lp::SystemFeed early({late, off2, nullptr, nullptr});
    // The order matters here: this frame arrives while the mic anchor is still unset, which
    // settles the offset at 0. The later frame would otherwise give 5000.
    early.push(stamped(5'000'000'000));
    late->set_once(4'000'000'000);
    early.push(stamped(9'000'000'000));
    EXPECT_EQ(off2->load(), 0u);
}

TEST(SystemTee, KeepsFeedingWhenTheCancellerIsGone) {
    auto [tap_tx, tap_rx] = audio_engine::channel<audio_engine::TapFrame>();
    auto [feed_tx, feed_rx] = audio_engine::channel<audio_engine::TapFrame>();
    auto stamps = std::make_shared<lp::CaptureHealthStamps>();
    {
        auto [aec_tx, aec_rx] = audio_engine::channel<lp::AecInput>();
        { auto gone = std::move(aec_rx); }  // the AEC task is gone
        for (int i = 0; i < 3; ++i) tap_tx.send(stamped(0));
        // The tee runs on this thread, so the frames are queued and the sender dropped beforehand;
        // the closed channel lets the call return.
        tap_tx = {};
        lp::run_system_tee(std::chrono::steady_clock::now(), std::move(tap_rx), feed_tx, aec_tx, stamps,
                           std::make_shared<std::atomic<bool>>(false));
    }
    int fed = 0;
    while (feed_rx.try_recv()) ++fed;
    EXPECT_EQ(fed, 3);
    // The clock starts at the call, so the stamp must be at least 1 even if less than a
    // millisecond has passed.
    EXPECT_GE(stamps->last_frame_ms.load(), 1u);
}

}  // namespace
