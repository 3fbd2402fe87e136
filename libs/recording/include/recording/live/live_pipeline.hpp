#pragma once
// The live path of a recording. The recorder starts it with one call and stops it with a bound. In both
// modes a private runtime watches capture health and guards the mic level. In the realtime mode both tracks
// are also transcribed live: the mic through auto-gain and echo cancelling, the system track through its
// tee and feed, each into its realtime task, whose consumer writes live_transcript.jsonl and sends live
// updates to the recorder's caller.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "audio_engine/capture_backend.hpp"
#include "audio_engine/device_event.hpp"
#include "audio_engine/frame_delivery.hpp"
#include "live_asr/runtime.hpp"
#include "recording/supervision/flight_recorder.hpp"
#include "recording/live/live_shared.hpp"
#include "recording/live/live_update.hpp"
#include "recording/live/realtime_task.hpp"
#include "recording/mic/mic_state.hpp"
#include "recording/supervision/capture_health.hpp"
#include "recording/supervision/notices.hpp"

namespace recording::live_pipeline {

struct LiveMode {
    enum class Kind { Off, Realtime } kind = Kind::Off;
    EngineRef primary;               // Realtime only
    std::vector<EngineRef> fallbacks;  // tried front to back; may be empty

    static LiveMode off() { return {}; }
    static LiveMode realtime(EngineRef primary, std::vector<EngineRef> fallbacks) {
        return {Kind::Realtime, std::move(primary), std::move(fallbacks)};
    }
};

struct LivePipelineConfig {
    audio_engine::DeviceEventSender supervisor_events;
    NoticeSender notices;
    std::vector<std::string> vocabulary;
    std::filesystem::path live_transcript_path;
    std::string mic_key;
    std::uint32_t mic_source_id = 0;
    MicAnnouncementReceiver mic_switches;
    audio_engine::TapReceiver mic_taps;
    audio_engine::TapReceiver system_taps;
    std::shared_ptr<KnownDevices> known_devices;
    std::shared_ptr<VolumeWriteJournal> volume_writes;
    LiveMode mode;
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<SpeechSeed> speech_seed;
    std::shared_ptr<std::atomic<bool>> live_aec_engaged;
    std::shared_ptr<std::atomic<bool>> mic_voice_processed;
    std::shared_ptr<std::atomic<bool>> paused;
    std::shared_ptr<flight_recorder::FlightRecorder> flight_recorder;
    std::optional<std::int16_t> dead_air_floor;
    std::uint32_t sample_rate = 16000;
    std::shared_ptr<audio_engine::CaptureBackend> backend;  // the mic's capture volume; none: never touched
};

class LivePipelineHandle {
public:
    LivePipelineHandle() = default;
    LivePipelineHandle(LivePipelineHandle&&) noexcept = default;
    LivePipelineHandle& operator=(LivePipelineHandle&&) noexcept = default;
    ~LivePipelineHandle();  // a stop with the default bound when none was made
    // Shuts the live tasks down, waiting at most `bound` for the runtime's threads.
    void stop(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Ends the decode in flight and any later one at once, ahead of the stop.
    void stop_decodes() {
        if (runtime_) runtime_->stop_decodes();
    }
    // The mic's capture-health stamps, which the recorder's mic switch keeps writing.
    const std::shared_ptr<CaptureHealthStamps>& shared() const { return shared_; }
    // The receiving end of the live update channel, once.
    LiveUpdateReceiver take_updates() { return std::move(updates_); }

private:
    friend std::expected<LivePipelineHandle, std::error_code> start(LivePipelineConfig config);
    std::shared_ptr<CaptureHealthStamps> shared_ = std::make_shared<CaptureHealthStamps>();
    std::unique_ptr<live_asr::LiveRuntime> runtime_;
    LiveUpdateSender updates_sender_;  // to end waiting sends before the runtime goes
    LiveUpdateReceiver updates_;
};

std::expected<LivePipelineHandle, std::error_code> start(LivePipelineConfig config);

}  // namespace recording::live_pipeline
