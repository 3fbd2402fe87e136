#pragma once
// The recorder's handle on the capture control thread: it starts the thread with a bounded wait for its
// readiness, owns both tracks' chunk counters, and speaks to the thread only through CaptureCommand values.
// The chunk operations see it through CaptureControl; the lifecycle uses the rest.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "audio_engine/capture_control.hpp"
#include "recording/recorder/errors.hpp"
#include "recording/recorder/capture_control.hpp"

namespace recording::recorder {

struct ControlStart {
    std::shared_ptr<audio_engine::CaptureBackend> backend;
    std::optional<audio_engine::DeviceEventSender> events;  // where a stream that dies is reported
    std::uint32_t mic_source_id = 0;
    std::uint32_t system_source_id = 0;
    std::uint32_t sample_rate = 16000;
    bool request_os_aec = false;  // the mic may use the system's voice processing
    std::chrono::milliseconds ready_wait{10000};
    // How long a closing chunk waits for the frames captured before its end to come through.
    std::chrono::milliseconds chunk_end_wait{500};
};

class ControlHandle final : public CaptureControl {
public:

    // Starts the control thread and waits at most `ready_wait` for it; a thread that cannot start capture
    // answers its own error and leaves nothing running.
    static std::expected<std::shared_ptr<ControlHandle>, RecordingError> start(ControlStart params);

    audio_engine::EngineResult<void> send_rotate_chunk(std::uint32_t index, const std::filesystem::path& mic_path,
                                                       const std::filesystem::path& system_path) override;
    bool mic_voice_processed() const override { return control_->voice_processed(); }
    ChunkCounterSnapshot mic_counters(std::uint32_t chunk) const override {
        return mic_counters_->ended_values(chunk, chunk_end_wait_);
    }
    bool writes_met_full_disk() const override { return mic_counters_->disk_full.load() || system_counters_->disk_full.load(); }
    ChunkCounterSnapshot system_counters(std::uint32_t chunk) const override {
        return system_counters_->ended_values(chunk, chunk_end_wait_);
    }

    audio_engine::EngineResult<void> send(audio_engine::CaptureCommand command) const {
        return control_->send(std::move(command));
    }
    // SetMicTap then SetSystemTap; the first failed send is answered.
    audio_engine::EngineResult<void> set_taps(std::optional<audio_engine::TapSender> mic,
                                              std::optional<audio_engine::TapSender> system) const;
    // A clone of the command sender, for callbacks that must outlive nothing but the channel.
    audio_engine::CommandSender commands() const { return control_->commands(); }
    const std::shared_ptr<std::atomic<bool>>& voice_processed_flag() const { return control_->voice_processed_flag(); }

    // Sends Stop and waits at most `wait` for the thread's result; a thread still running then is an error.
    audio_engine::EngineResult<void> stop(std::chrono::milliseconds wait);

private:
    ControlHandle(std::unique_ptr<audio_engine::CaptureControl> control,
                  std::shared_ptr<audio_engine::ChunkCounters> mic, std::shared_ptr<audio_engine::ChunkCounters> system,
                  std::chrono::milliseconds chunk_end_wait)
        : control_(std::move(control)),
          mic_counters_(std::move(mic)),
          system_counters_(std::move(system)),
          chunk_end_wait_(chunk_end_wait) {}

    std::unique_ptr<audio_engine::CaptureControl> control_;
    std::shared_ptr<audio_engine::ChunkCounters> mic_counters_;
    std::shared_ptr<audio_engine::ChunkCounters> system_counters_;
    std::chrono::milliseconds chunk_end_wait_;
};

}  // namespace recording::recorder
