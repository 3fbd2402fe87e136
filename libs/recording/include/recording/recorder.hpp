#pragma once
// The running recording of one session: the session folder, the capture control thread, the routing watch,
// the sleep inhibitor, the live pipeline, the topology subscription and the supervisor, with the channels
// and cells that connect them. Callers hold it exclusively (the application keeps it behind the lock of its
// active-recording handle), so it takes no lock of its own.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_engine/capture_backend.hpp"
#include "audio_engine/topology.hpp"
#include "recording/errors.hpp"
#include "recording/inhibit.hpp"
#include "recording/live_pipeline.hpp"
#include "recording/live_shared.hpp"
#include "recording/mic_mute.hpp"
#include "recording/mic_state.hpp"
#include "recording/mic_switch.hpp"
#include "recording/notices.hpp"
#include "recording/recorder_ports.hpp"
#include "recording/routing_watch.hpp"
#include "recording/supervisor.hpp"
#include "records/settings_enums.hpp"

namespace recording {

struct RecorderConfig {
    std::filesystem::path session_dir;
    std::string session_id;
    std::string mic_key;
    std::string mic_node_name;
    std::string mic_description;
    std::uint32_t mic_source_id = 0;
    std::string system_node_name;
    std::string system_description;
    std::uint32_t system_source_id = 0;
    std::uint32_t sample_rate = 16000;
    std::vector<std::string> vocabulary;
    live_pipeline::LiveMode live_mode = live_pipeline::LiveMode::Off;
    audio_engine::topology::TopologyHub* topology_hub = nullptr;  // the application's hub; none in tools
    SpeechLevelLookup speech_levels;
    bool metrics_enabled = false;
    records::AecModeOverride aec_override = records::AecModeOverride::auto_;

    // The platform behind the recording.
    std::shared_ptr<audio_engine::CaptureBackend> backend;
    StartCapture start_capture;
    std::unique_ptr<SessionFiles> files;
    std::shared_ptr<inhibit::SleepBlocker> sleep_blocker;
    std::shared_ptr<supervisor::SupervisorClock> supervisor_clock;  // null: the system clocks
    std::chrono::milliseconds routing_period{5000};
    std::chrono::milliseconds capture_stop_bound{12000};
};

class Recorder {
public:
    // Creates the session and starts every part of the live recording; chunk 0001 is open on success.
    // Blocks until the capture control thread reports ready (bounded).
    static std::expected<std::unique_ptr<Recorder>, RecordingError> start(RecorderConfig config);
    ~Recorder();  // a recorder dropped without stop is torn down (no Stop command, no manifest change)
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::expected<void, RecordingError> pause();
    std::expected<void, RecordingError> resume();
    // Ends the recording: closes the chunk, stops capture (bounded), the supervisor and the live pipeline,
    // settles manifest.json and removes the heartbeat. Answers the session folder.
    static std::expected<std::filesystem::path, RecordingError> stop(std::unique_ptr<Recorder> recorder);

    std::expected<void, RecordingError> switch_mic(const audio_engine::SourceInfo& source, std::optional<float> seed,
                                                   std::optional<std::int16_t> silence_floor);
    bool set_mic_muted(bool muted);
    std::vector<RecorderNotice> drain_notices();

    RecorderState state() const { return state_; }
    const std::filesystem::path& session_dir() const { return dir_; }

private:
    Recorder() = default;
    void teardown();

    RecorderState state_ = RecorderState::Recording;
    std::filesystem::path dir_;
    std::unique_ptr<SessionFiles> files_;
    std::shared_ptr<CaptureLink> control_;  // the supervisor's callbacks hold it weakly
    std::optional<RoutingWatch> routing_watch_;
    std::optional<inhibit::SleepInhibitor> inhibitor_;
    std::shared_ptr<std::atomic<bool>> speaker_output_seen_;
    std::shared_ptr<std::atomic<bool>> paused_;
    std::shared_ptr<std::atomic<bool>> mic_voice_processed_;
    std::optional<live_pipeline::LivePipelineHandle> live_;
    MicSwitchCells mic_cells_;
    std::optional<audio_engine::topology::Subscription> subscription_;
    std::optional<supervisor::SupervisorHandle> supervisor_;
    std::optional<MicMute> mute_;
    std::chrono::milliseconds capture_stop_bound_{12000};
};

}  // namespace recording
