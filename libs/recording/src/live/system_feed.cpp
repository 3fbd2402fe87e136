/*
 * Carries system audio from the capture tap to the realtime task in two threads. The tee stamps
 * each frame for the health watch and hands it to the echo canceller and to the feed, which places
 * the stream on the session clock, records its peaks and levels it. Both loops wake at a fixed
 * interval to check the stopping flag.
 */
#include "recording/live/system_feed.hpp"

#include <algorithm>

#include "logging/log.hpp"

namespace recording::live_pipeline {
namespace {

constexpr std::string_view kTarget = "recording::live_pipeline";
constexpr auto kPoll = std::chrono::milliseconds(100);

}  // namespace

SystemFeed::SystemFeed(SystemFeedInputs in) : in_(std::move(in)) {
    // A recorder is always present after this, so push() can use it without a null check.
    if (!in_.flight) in_.flight = std::make_shared<flight_recorder::FlightRecorder>();
}

std::vector<std::int16_t> SystemFeed::push(const audio_engine::TapFrame& frame) {
    // A zero host time cannot be placed, so the feed waits for a frame that has one. After that
    // the offset is settled, even if no anchor was set and it stays 0.
    if (!anchored_ && frame.host_ns != 0) {
        // Once per session: a system stream that started after the mic is placed where it began.
        anchored_ = true;
        std::uint64_t offset_ms = 0;
        if (const auto anchor = in_.clock_anchor ? in_.clock_anchor->get() : std::nullopt) {
            // The values are unsigned, so a frame older than the anchor must give 0 and not wrap.
            // A frame 2,500,000,000 ns after it gives an offset of 2500 ms.
            const std::uint64_t d = frame.host_ns > *anchor ? frame.host_ns - *anchor : 0;
            if (d >= 1'000'000) {
                offset_ms = d / 1'000'000;
                logging::info(kTarget, "live pipeline: system stream anchored {:.1f}s into the session (tap idle)",
                              static_cast<double>(offset_ms) / 1000.0);
            }
        }
        elapsed_ms_ = offset_ms;
        if (in_.offset) in_.offset->store(offset_ms);
    }
    std::vector<std::int16_t> out(frame.samples.begin(), frame.samples.end());
    const float peak = peak_of(out);
    // Recorded before levelling and before the clock advances, so the history holds the captured
    // level at the frame's start.
    if (in_.levels) in_.levels->record_peak(elapsed_ms_, peak);
    // Counts 16 samples per millisecond: a frame of 320 samples advances the clock by 20 ms.
    elapsed_ms_ += out.size() / 16;
    const float gain = leveller_.level(out, peak);
    if (elapsed_ms_ >= next_metrics_at_) {
        next_metrics_at_ = elapsed_ms_ + kMetricsEveryMs;
        in_.flight->record_agc(static_cast<std::int64_t>(elapsed_ms_), "system", gain, leveller_.env, peak, kSystemEnvFloor);
    }
    return out;
}

void run_system_tee(std::chrono::steady_clock::time_point started, audio_engine::TapReceiver tap,
                    audio_engine::TapSender to_feed, AecInputSender to_aec, std::shared_ptr<CaptureHealthStamps> stamps,
                    std::shared_ptr<const std::atomic<bool>> stopping) {
    while (!stopping->load()) {
        auto frame = tap.recv_for(kPoll);
        // No frame means either a timeout or a closed tap, and only the latter ends the loop.
        if (!frame) {
            if (tap.is_closed()) break;
            continue;
        }
        stamps->stamp(frame->samples, elapsed_ms(started, std::chrono::steady_clock::now()));
        // The echo canceller gets a copy first, because the next line moves the frame away.
        to_aec.send(AecInput{AecInput::Kind::System, *frame});  // dropped once the AEC task is gone
        if (!to_feed.send(std::move(*frame))) break;
    }
    // Sent on every way out of the loop, so the echo canceller learns that no more system audio is
    // coming.
    to_aec.send(AecInput{AecInput::Kind::SystemClosed, {}});
}

void run_system_feed(SystemFeedInputs in, audio_engine::TapReceiver input, live_asr::AudioSender system_audio,
                     std::shared_ptr<const std::atomic<bool>> stopping) {
    SystemFeed feed(std::move(in));
    while (!stopping->load()) {
        auto frame = input.recv_for(kPoll);
        if (!frame) {
            if (input.is_closed()) return;
            continue;
        }
        // A refused send means the audio has nowhere to go, so the thread ends.
        if (!system_audio.try_send(feed.push(*frame))) return;
    }
}

}  // namespace recording::live_pipeline
