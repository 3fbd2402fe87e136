#pragma once
// The mic auto-gain stage, the first reader of the mic tap: stamps the mic's capture health, offers the mic
// level to the interface at most every 80 ms, guards the endpoint's capture volume against clipping
// (lowering it while the signal clips, raising it back slowly while clean, never above the volume found,
// capped at 0.8) and restores the volume found on stop, on a mic switch and when the system's voice
// processing takes the level over. Samples pass on unchanged.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio_engine/capture_backend.hpp"
#include "audio_engine/frame_delivery.hpp"
#include "audio_engine/gain_guard.hpp"
#include "recording/live/live_aec.hpp"
#include "recording/live/live_shared.hpp"
#include "recording/live/live_update.hpp"
#include "recording/mic/mic_state.hpp"
#include "recording/supervision/capture_health.hpp"

namespace recording::live_pipeline {

inline constexpr float kStartCap = 0.8f;
inline constexpr std::chrono::milliseconds kLevelEvery{80};

// The endpoint volume by source number; each call blocks until the sound server answers (bounded there).
struct MicVolumeControl {
    std::function<std::optional<float>(std::uint32_t)> get;
    std::function<bool(std::uint32_t, float)> set;
};
MicVolumeControl volume_control(std::shared_ptr<audio_engine::CaptureBackend> backend);

// The key's number in the map, or `fallback` when the map does not know it.
std::uint32_t source_number_for(const KnownDevices& map, const std::string& key, std::uint32_t fallback);

struct MicAutoGainInputs {
    std::string mic_key;
    std::uint32_t mic_source_id = 0;
    std::chrono::steady_clock::time_point started;  // the session's start
    std::shared_ptr<CaptureHealthStamps> stamps;
    std::shared_ptr<KnownDevices> known_devices;
    std::shared_ptr<std::atomic<bool>> mic_voice_processed;
    std::shared_ptr<VolumeWriteJournal> volume_writes;
    MicVolumeControl volume;
    SteadyNow now;  // the steady clock when empty
};

class MicAutoGain {
public:
    explicit MicAutoGain(MicAutoGainInputs in);
    // One frame: the level to offer the interface now, if one is due.
    std::optional<float> on_frame(const audio_engine::TapFrame& frame);
    void on_switch(const MicAnnouncement& next);
    void on_close();

    std::uint32_t source_number() const { return number_; }
    bool guarding() const { return state_.has_value(); }

private:
    struct GainState {
        audio_engine::ClipGainGuard guard;
        bool read_ok = false;
        float initial = 1.0f;
        bool dirty = false;
    };
    std::uint64_t session_ms() const;
    void own_write(std::uint32_t number, float volume);
    // Gives the owed volume back; true when it was restored.
    bool restore();
    void start_state();

    MicAutoGainInputs in_;
    std::string key_;
    std::uint32_t number_;
    std::optional<GainState> state_;
    float last_set_ = 1.0f;
    std::chrono::steady_clock::time_point task_start_;
    std::chrono::steady_clock::time_point last_level_;
};

struct MicAutoGainOutputs {
    LiveUpdateSender updates;
    AecInputSender to_aec;  // empty when live transcription is off
};

// The task: until the mic tap closes or `stopping`; the volume owed is restored either way.
void run_mic_auto_gain(MicAutoGainInputs in, audio_engine::TapReceiver tap, MicAnnouncementReceiver switches,
                       MicAutoGainOutputs out, std::shared_ptr<const std::atomic<bool>> stopping);

}  // namespace recording::live_pipeline
