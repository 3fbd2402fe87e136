#pragma once
// The capture control thread of a recording: it owns the microphone capture ("tamsu-wasapi-mic") and the
// system-audio capture ("tamsu-wasapi-system") and is the only place where they are started, switched,
// re-opened and stopped. The recorder acts on capture only by sending CaptureCommand values.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio_engine/capture_backend.hpp"
#include "audio_engine/capture_stream.hpp"
#include "audio_engine/channel.hpp"
#include "audio_engine/device_event.hpp"
#include "audio_engine/frame_delivery.hpp"
#include "audio_engine/result_thread.hpp"

namespace audio_engine {

namespace capture_command {
// Opens the next chunk's files; both tracks move there (and their counters start again) at the frame
// captured at this moment.
struct RotateChunk {
    std::uint32_t index = 0;
    std::filesystem::path mic_path;
    std::filesystem::path system_path;
};
// Closes the chunk files; frames go nowhere until the next RotateChunk.
struct Pause {};
struct Stop {};
struct SetMicTap {
    std::optional<TapSender> tap;  // nothing = detach
};
struct SetSystemTap {
    std::optional<TapSender> tap;
};
// Moves the microphone capture to another source; the chunk file, counters and tap carry on.
struct SwitchMic {
    SourceInfo source;
};
// Opens the system capture again, so the default-output pseudo-source binds to the current default output.
struct ReopenSystem {};
// Accepted and ignored: muting goes through the microphone's endpoint volume.
struct SetMicMuted {
    bool muted = false;
};
}  // namespace capture_command

using CaptureCommand =
    std::variant<capture_command::RotateChunk, capture_command::Pause, capture_command::Stop,
                 capture_command::SetMicTap, capture_command::SetSystemTap, capture_command::SwitchMic,
                 capture_command::ReopenSystem, capture_command::SetMicMuted>;

using CommandSender = Sender<CaptureCommand>;

// The readiness reply: where to send commands, and whether the system's voice processing is active on the
// microphone (read when each chunk opens).
struct CaptureReady {
    CommandSender commands;
    std::shared_ptr<std::atomic<bool>> voice_processed;
};

struct CaptureStartParams {
    std::shared_ptr<CaptureBackend> backend;
    Sender<CaptureReady> ready_tx;
    std::optional<DeviceEventSender> event_tx;  // where a stream that dies is reported; nothing = no reports
    std::shared_ptr<ChunkCounters> mic_counters;
    std::shared_ptr<ChunkCounters> system_counters;
    std::uint32_t mic_source_id = 0;
    std::uint32_t system_source_id = 0;
    std::uint32_t chunk_sample_rate = kEngineSampleRate;
    bool request_os_aec = false;
    // How long a capture thread may take to report that its stream runs.
    std::chrono::milliseconds capture_ready_timeout{5000};
};

// What the control thread keeps for each of its two captures.
struct CaptureHandle {
    std::shared_ptr<CaptureBackend> backend;
    std::optional<DeviceEventSender> event_tx;
    SourceInfo source;
    std::optional<AecReference> aec;
    std::string thread_name;  // "tamsu-wasapi-mic" or "tamsu-wasapi-system"
    CaptureTrack track = CaptureTrack::Mic;
    std::shared_ptr<CaptureSlots> slots;  // survives device switches
    std::shared_ptr<std::atomic<bool>> stop;
    std::optional<ResultThread> join;
    std::chrono::milliseconds ready_timeout{5000};
};

// The control thread's whole life: resolve both sources, start both captures, reply on `ready_tx`, then
// serve commands until Stop or until every command sender is gone. A start failure is returned without a
// reply. The result is the microphone's capture error, else the system's, else success.
EngineResult<void> control_thread_main(CaptureStartParams params);

// Never blocks. Fails with PipeWire "control channel closed" once the control thread has gone.
EngineResult<void> send_control(const CommandSender& commands, CaptureCommand command);
EngineResult<void> send_rotate_chunk(const CommandSender& commands, std::uint32_t index,
                                     const std::filesystem::path& mic_path, const std::filesystem::path& system_path);

// The output whose audio the microphone's echo cancelling should use: none for the default-output
// pseudo-source (the system keeps its default reference), else the system source's output.
std::optional<std::string> aec_reference_endpoint(const SourceInfo& system_source);

// Starts a capture thread on fresh slots and waits for its readiness.
EngineResult<CaptureHandle> spawn_capture(std::shared_ptr<CaptureBackend> backend, std::string thread_name,
                                          const SourceInfo& source, CaptureTrack track,
                                          std::optional<DeviceEventSender> event_tx,
                                          std::shared_ptr<ChunkCounters> counters, std::optional<AecReference> aec,
                                          std::chrono::milliseconds ready_timeout);
// Starts the handle's capture thread on `source` and waits (bounded) for its readiness report. A thread
// that fails before readiness fails the spawn with its own error at once. One that reports nothing in time is
// told to stop and fenced off the slots, and the spawn fails with "<thread name>: WASAPI init timed out (no
// ready signal in 5 s)".
EngineResult<ResultThread> spawn_capture_thread(CaptureHandle& handle, const SourceInfo& source,
                                                std::shared_ptr<std::atomic<bool>> stop);
// Stops and joins the handle's thread, then starts one on `source`; on failure the handle keeps its old
// source and has no thread.
EngineResult<void> respawn_capture(CaptureHandle& handle, const SourceInfo& source);
// The capture thread's own result; a thread that failed abnormally gives Wasapi "<label> capture thread panicked".
EngineResult<void> join_capture(std::string_view label, ResultThread& thread);
// Closes the capture's chunk files at once; nothing is current afterwards.
void capture_stop(CaptureSlots& slots);
// Ends the current chunk at this moment: its file takes the frames captured before now that are still on
// their way, and nothing after.
void end_chunk_now(CaptureSlots& slots);
// Opens `path` as chunk `index`, which takes over from the current chunk (closing its file and sealing its
// counters) at the first frame captured from now on. A file that cannot be opened leaves the capture
// writing nothing until the next rotation.
void rotate_chunk_writer(CaptureSlots& slots, const std::filesystem::path& path, std::uint32_t sample_rate,
                         std::uint32_t index);

// The recorder's handle on a control thread: start with a bounded wait for readiness, commands, and a
// bounded stop. Destroying a running handle stops it.
class CaptureControl {
public:
    // Starts the control thread ("tamsu-capture-control") with `params` (its ready_tx is supplied here) and
    // waits at most `wait` for the readiness reply. A thread that ended without a reply answers its own error.
    static EngineResult<std::unique_ptr<CaptureControl>> start(CaptureStartParams params,
                                                                std::chrono::milliseconds wait = std::chrono::seconds(10));
    ~CaptureControl();
    CaptureControl(const CaptureControl&) = delete;
    CaptureControl& operator=(const CaptureControl&) = delete;

    const CommandSender& commands() const { return commands_; }
    bool voice_processed() const { return voice_processed_->load(); }
    // The flag itself, for the parts of a recording that read it while capture runs.
    const std::shared_ptr<std::atomic<bool>>& voice_processed_flag() const { return voice_processed_; }
    EngineResult<void> send(CaptureCommand command) const { return send_control(commands_, std::move(command)); }

    // Sends Stop and waits at most `wait` for the control thread's result.
    EngineResult<void> stop(std::chrono::milliseconds wait = std::chrono::seconds(10));

private:
    CaptureControl(ResultThread thread, CaptureReady ready);

    ResultThread thread_;
    CommandSender commands_;
    std::shared_ptr<std::atomic<bool>> voice_processed_;
};

}  // namespace audio_engine
