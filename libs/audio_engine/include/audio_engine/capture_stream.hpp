#pragma once
// The body of one capture thread: open a source's stream, report readiness, then poll the stream until told
// to stop, turning every packet into 16 kHz mono frames and delivering them.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "audio_engine/capture_backend.hpp"
#include "audio_engine/device_event.hpp"
#include "audio_engine/frame_delivery.hpp"

namespace audio_engine {

// The microphone's request for the system's echo cancelling: the output to cancel against (nothing: the
// system's default reference) and the session's shared flag telling whether the system's path is active.
struct AecReference {
    std::optional<std::string> render_endpoint_id;
    std::shared_ptr<std::atomic<bool>> voice_processed;
};

// The one readiness report of a capture thread: success once its stream runs, or why it could not start.
using ReadySender = Sender<EngineResult<void>>;

struct CaptureThreadInputs {
    std::shared_ptr<CaptureBackend> backend;
    ReadySender ready;
    std::optional<DeviceEventSender> event_tx;
    SourceInfo source;
    std::optional<AecReference> aec;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<CaptureSlots> slots;
    std::uint64_t generation = 0;  // from CaptureSlots::fence
    CaptureTrack track = CaptureTrack::Mic;
};

// Opens the stream, runs it, and reports a stream that fails after readiness as StreamDied (unless a stop
// was asked for at the same time). The thread's result.
EngineResult<void> capture_thread_main(CaptureThreadInputs in);

// Opens the source: a microphone with an AecReference first tries the system's voice processing and, when
// that is declined, records raw; the AecReference's flag tells which path is active.
EngineResult<std::unique_ptr<CaptureStream>> open_source_stream(CaptureBackend& backend, const SourceInfo& source,
                                                                const std::optional<AecReference>& aec);

// Reports readiness (when `ready` is given) and sets `started`, then polls until `stop` is set: delivers
// every packet, flushes the resampler's last frame at the stop and ends with success; or ends with the
// stream's error, dropping what was not delivered. `label` is "mic" or "system" in log lines.
EngineResult<void> run_capture_stream(CaptureStream& stream, std::string_view label, FrameSink& sink,
                                      const std::atomic<bool>& stop, const ReadySender* ready,
                                      std::atomic<bool>* started);

// Records one source into one 16 kHz WAV file for `duration`, on the calling thread. Returns after the
// duration even when the stream failed early. Success carries the voice-processing flag, always false here.
EngineResult<bool> capture_clip(std::shared_ptr<CaptureBackend> backend, const SourceInfo& source,
                                std::chrono::milliseconds duration, const std::filesystem::path& path);

}  // namespace audio_engine
