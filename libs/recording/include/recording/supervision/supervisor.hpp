#pragma once
// The supervisor keeps a recording's mic and system tracks alive: it fails the mic over or rebuilds it,
// reopens the system capture, follows the default output's class for the live echo canceller, tells the
// program's own volume writes from the user's, notices a wake from sleep, and raises notices. It never
// touches audio; it acts through the callbacks and shared flags of its context.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "audio_engine/device_event.hpp"
#include "audio_engine/sources.hpp"
#include "recording/recorder/errors.hpp"
#include "recording/mic/mic_state.hpp"
#include "recording/supervision/notices.hpp"

namespace recording::supervisor {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

struct EventTimeout {};
struct EventsClosed {};
using NextEvent = std::variant<audio_engine::DeviceEvent, EventTimeout, EventsClosed>;

// The supervisor's sense of time. The monotonic clock stops while the machine sleeps and the wall clock
// does not, so a wake shows as the gap between them. Tests substitute a virtual clock.
class SupervisorClock {
public:
    virtual ~SupervisorClock() = default;
    virtual MonoTime now() = 0;  // CLOCK_MONOTONIC
    virtual WallTime wall_now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
    // The next event, waiting at most `timeout`.
    virtual NextEvent wait_event(audio_engine::DeviceEventReceiver& events, std::chrono::nanoseconds timeout) = 0;
};

std::shared_ptr<SupervisorClock> system_clock();

struct SupervisorContext {
    audio_engine::DeviceEventReceiver events;
    MonoTime started;
    std::shared_ptr<KnownDevices> known_devices;
    std::shared_ptr<SharedActiveMic> active_mic;
    std::shared_ptr<std::atomic<bool>> paused;
    // True only when the capture engine took the command; takes the active_mic lock itself.
    std::function<bool(const audio_engine::SourceInfo&)> switch_mic;
    std::function<bool()> reopen_system;
    std::function<void()> output_change_hook;
    std::function<void(std::uint32_t)> sink_input_hook;
    // The capture sources now, in listing order; empty when listing fails.
    std::function<std::vector<audio_engine::SourceInfo>()> list_sources;
    // The default microphone's key; nothing when it cannot be read.
    std::function<std::optional<audio_engine::DeviceKey>()> default_input;
    std::shared_ptr<std::atomic<bool>> live_aec_engaged;
    std::shared_ptr<VolumeWriteJournal> volume_writes;
    std::function<void()> announce_mic;
    std::shared_ptr<std::atomic<bool>> speaker_output_seen;
    std::shared_ptr<std::atomic<bool>> mic_voice_processed;
    bool live_aec_fixed = false;  // the machine's echo-cancel override is not automatic
    std::shared_ptr<SupervisorClock> clock;  // null: system_clock()
};

// The thread's body: runs until `stop` is seen or every sender of the context's events is gone.
void supervisor_main(SupervisorContext context, NoticeSender notices, std::shared_ptr<std::atomic<bool>> stop);

class SupervisorHandle {
public:
    SupervisorHandle(NoticeReceiver notices, std::shared_ptr<std::atomic<bool>> stop, std::thread thread,
                     audio_engine::DeviceEventSender wake = {})
        : notices_(std::move(notices)), stop_(std::move(stop)), wake_(std::move(wake)), thread_(std::move(thread)) {}
    SupervisorHandle(SupervisorHandle&&) noexcept = default;
    SupervisorHandle& operator=(SupervisorHandle&&) noexcept;
    // Stops and joins the thread: at once when the handle holds a wake sender, else within the one-second
    // tick, in both cases after an action in progress.
    ~SupervisorHandle() { stop(); }

    NoticeReceiver& notices() { return notices_; }
    void stop();

private:
    NoticeReceiver notices_;
    std::shared_ptr<std::atomic<bool>> stop_;
    audio_engine::DeviceEventSender wake_;
    std::thread thread_;
};

// Starts "tamsu-supervisor" and returns at once; the thread keeps the notice sender, the handle the receiver.
// `wake`, a sender of the context's own event channel, lets the handle's stop end the wait for the next
// event at once; the channel then stays open until the handle stops the thread.
std::expected<SupervisorHandle, RecordingError> spawn_supervisor(SupervisorContext context, NoticeSender notices_tx,
                                                                 NoticeReceiver notices_rx,
                                                                 audio_engine::DeviceEventSender wake = {});

}  // namespace recording::supervisor
