#pragma once
// What the recorder needs of its neighbours, each behind a small interface: the capture control thread and
// the session folder's files. The capture engine and the session folder code implement them; tests plug in
// fakes that log every call.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "audio_engine/device_event.hpp"
#include "audio_engine/engine_error.hpp"
#include "audio_engine/sources.hpp"
#include "recording/errors.hpp"
#include "records/manifest.hpp"

namespace recording {

// The recorder's handle on a running capture control thread.
class CaptureLink {
public:
    virtual ~CaptureLink() = default;
    virtual audio_engine::EngineResult<void> rotate_chunk(std::uint32_t index, const std::filesystem::path& mic,
                                                          const std::filesystem::path& system) = 0;
    virtual audio_engine::EngineResult<void> pause() = 0;
    // SetMicTap then SetSystemTap: the recorder's tap senders when connected, nothing otherwise. The first
    // failed send is answered.
    virtual audio_engine::EngineResult<void> connect_taps(bool connected) = 0;
    virtual audio_engine::EngineResult<void> switch_mic(const audio_engine::SourceInfo& source) = 0;
    virtual audio_engine::EngineResult<void> reopen_system() = 0;
    virtual audio_engine::EngineResult<void> set_mic_muted(bool muted) = 0;
    // Set while the system voice-processes the mic.
    virtual std::shared_ptr<std::atomic<bool>> voice_processed() = 0;
    // Sends Stop and waits at most `bound` for the thread's result; a thread still running then is an error.
    virtual audio_engine::EngineResult<void> stop(std::chrono::milliseconds bound) = 0;
};

struct CaptureStart {
    audio_engine::DeviceEventSender events;
    std::uint32_t mic_source_id = 0;
    std::uint32_t system_source_id = 0;
    std::uint32_t sample_rate = 16000;
    bool request_os_aec = false;
    std::chrono::milliseconds ready_bound{12000};
};

// Starts the control thread and waits (bounded) for its readiness; a thread that fails leaves nothing
// running and answers its own error.
using StartCapture = std::function<std::expected<std::unique_ptr<CaptureLink>, RecordingError>(const CaptureStart&)>;

// The session folder's files while it records.
class SessionFiles {
public:
    virtual ~SessionFiles() = default;
    // Creates the folder with chunks/ and the first manifest.json; anything already there is refused.
    virtual std::expected<void, RecordingError> create(const records::SessionManifest& first) = 0;
    virtual std::expected<void, RecordingError> write_heartbeat() = 0;
    virtual void remove_heartbeat() = 0;
    // A heartbeat writer for another thread.
    virtual std::function<std::expected<void, RecordingError>()> heartbeat_writer() = 0;
    // Creates the next chunk folder, sends RotateChunk through `capture` and lists the chunk in the manifest.
    virtual std::expected<void, RecordingError> open_chunk(CaptureLink* capture) = 0;
    // Stamps the open chunk's end; the chunk is no longer open afterwards.
    virtual std::expected<void, RecordingError> close_chunk() = 0;
    virtual bool chunk_open() const = 0;
    virtual const std::filesystem::path& dir() const = 0;
};

}  // namespace recording
