/*
 * Wraps the audio engine's capture control for the recorder: it translates the start parameters
 * and engine errors and sends the rotate, tap and stop requests. The handle and the engine share
 * the two chunk counters, so the recorder can read counts while capture updates them.
 */
#include "recording/recorder/control_handle.hpp"

namespace recording::recorder {

namespace cmd = audio_engine::capture_command;

std::expected<std::shared_ptr<ControlHandle>, RecordingError> ControlHandle::start(ControlStart p) {
    audio_engine::CaptureStartParams params;
    params.backend = std::move(p.backend);
    params.event_tx = std::move(p.events);
    params.mic_counters = std::make_shared<audio_engine::ChunkCounters>();
    params.system_counters = std::make_shared<audio_engine::ChunkCounters>();
    params.mic_source_id = p.mic_source_id;
    params.system_source_id = p.system_source_id;
    params.chunk_sample_rate = p.sample_rate;
    params.request_os_aec = p.request_os_aec;
    // Copies of the shared pointers are taken here because params is moved into the engine on
    // start.
    auto mic = params.mic_counters;
    auto system = params.system_counters;
    auto control = audio_engine::CaptureControl::start(std::move(params), p.ready_wait);
    if (!control) return std::unexpected(RecordingError::audio_engine(control.error()));
    return std::shared_ptr<ControlHandle>(
        new ControlHandle(std::move(*control), std::move(mic), std::move(system), p.chunk_end_wait));
}

audio_engine::EngineResult<void> ControlHandle::send_rotate_chunk(std::uint32_t index,
                                                                  const std::filesystem::path& mic_path,
                                                                  const std::filesystem::path& system_path) {
    return audio_engine::send_rotate_chunk(control_->commands(), index, mic_path, system_path);
}

// An absent sender clears that tap. The mic goes first, and if its command fails the system tap is
// left as it was; if the second fails, the mic change has already been sent.
audio_engine::EngineResult<void> ControlHandle::set_taps(std::optional<audio_engine::TapSender> mic,
                                                         std::optional<audio_engine::TapSender> system) const {
    if (auto sent = send(cmd::SetMicTap{std::move(mic)}); !sent) return sent;
    return send(cmd::SetSystemTap{std::move(system)});
}

audio_engine::EngineResult<void> ControlHandle::stop(std::chrono::milliseconds wait) { return control_->stop(wait); }

}  // namespace recording::recorder
