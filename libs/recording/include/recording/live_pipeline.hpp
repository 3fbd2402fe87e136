#pragma once
// The live path of a recording (echo cancelling, mic gain, dead-air watch, live transcription). The recorder
// starts it with one call and stops it with a bound; this build runs no live tasks, so start only reports
// the mode and opens live_transcript.jsonl when live transcription was asked for.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "audio_engine/device_event.hpp"
#include "audio_engine/frame_delivery.hpp"
#include "recording/flight_recorder.hpp"
#include "recording/live_shared.hpp"
#include "recording/mic_state.hpp"
#include "recording/notices.hpp"

namespace recording::live_pipeline {

enum class LiveMode { Off, Realtime };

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
    LiveMode mode = LiveMode::Off;
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<SpeechSeed> speech_seed;
    std::shared_ptr<std::atomic<bool>> live_aec_engaged;
    std::shared_ptr<std::atomic<bool>> mic_voice_processed;
    std::shared_ptr<std::atomic<bool>> paused;
    std::shared_ptr<flight_recorder::FlightRecorder> flight_recorder;
    std::optional<std::int16_t> dead_air_floor;
    std::uint32_t sample_rate = 16000;
};

class LivePipelineHandle {
public:
    LivePipelineHandle() = default;
    // Shuts the live tasks down, waiting at most `bound`.
    void stop(std::chrono::milliseconds bound = std::chrono::seconds(10));
    const std::shared_ptr<LiveShared>& shared() const { return shared_; }

private:
    friend std::expected<LivePipelineHandle, std::error_code> start(LivePipelineConfig config);
    std::shared_ptr<LiveShared> shared_ = std::make_shared<LiveShared>();
    MicAnnouncementReceiver mic_switches_;
};

std::expected<LivePipelineHandle, std::error_code> start(LivePipelineConfig config);

}  // namespace recording::live_pipeline
