#pragma once
// The system track's live path: the tee stamps the track's capture health and gives the live AEC task a
// copy of every frame; the feed anchors the system stream on the session timeline, records its level
// history and levels the audio for its transcription task.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio_engine/frame_delivery.hpp"
#include "live_asr/engine.hpp"
#include "recording/supervision/flight_recorder.hpp"
#include "recording/live/live_aec.hpp"
#include "recording/live/live_consumer.hpp"
#include "recording/live/live_leveller.hpp"
#include "recording/supervision/capture_health.hpp"

namespace recording::live_pipeline {

struct SystemFeedInputs {
    std::shared_ptr<MicClockAnchor> clock_anchor;
    std::shared_ptr<TrackOffset> offset;
    std::shared_ptr<LevelHistory> levels;
    std::shared_ptr<flight_recorder::FlightRecorder> flight;
};

class SystemFeed {
public:
    explicit SystemFeed(SystemFeedInputs in);
    // The frame's samples as sent on, levelled.
    std::vector<std::int16_t> push(const audio_engine::TapFrame& frame);
    std::uint64_t elapsed_ms() const { return elapsed_ms_; }

private:
    SystemFeedInputs in_;
    Leveller leveller_{kLevellerTarget, kSystemEnvFloor};
    std::uint64_t elapsed_ms_ = 0;
    std::uint64_t next_metrics_at_ = 0;
    bool anchored_ = false;
};

// Ends when the tap closes, the feed is gone, or `stopping`; the AEC copy is dropped once that task is gone.
void run_system_tee(std::chrono::steady_clock::time_point started, audio_engine::TapReceiver tap,
                    audio_engine::TapSender to_feed, AecInputSender to_aec, std::shared_ptr<CaptureHealthStamps> stamps,
                    std::shared_ptr<const std::atomic<bool>> stopping);
// Ends when its input closes, its audio feed's receiver is gone, or `stopping`.
void run_system_feed(SystemFeedInputs in, audio_engine::TapReceiver input, live_asr::AudioSender system_audio,
                     std::shared_ptr<const std::atomic<bool>> stopping);

}  // namespace recording::live_pipeline
