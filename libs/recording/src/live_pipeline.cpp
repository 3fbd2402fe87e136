#include "recording/live_pipeline.hpp"

#include <fstream>

#include "logging/log.hpp"

namespace recording::live_pipeline {

std::expected<LivePipelineHandle, std::error_code> start(LivePipelineConfig config) {
    logging::info("recording::live_pipeline", "live pipeline: start called, mode={}",
                  config.mode == LiveMode::Off ? "Off" : "Realtime");
    if (config.mode == LiveMode::Realtime) {
        std::ofstream out(config.live_transcript_path, std::ios::app);
        if (!out) return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    LivePipelineHandle handle;
    handle.mic_switches_ = std::move(config.mic_switches);  // kept open so announcements are never refused
    // No live task consumes frames in this build: the tap receivers go here, so every tap send is a
    // refused no-op rather than a queue that grows for the whole recording.
    config.mic_taps = audio_engine::TapReceiver();
    config.system_taps = audio_engine::TapReceiver();
    return handle;
}

void LivePipelineHandle::stop(std::chrono::milliseconds) { mic_switches_ = MicAnnouncementReceiver(); }

}  // namespace recording::live_pipeline
