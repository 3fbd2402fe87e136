#pragma once
// Keeps the machine from sleeping while a recording exists. The platform's power interface sits behind
// SleepBlocker (logind on Linux); the inhibitor holds its lock on a thread of its own for the life of the
// recording, and a failure anywhere here only costs the inhibition, never the recording.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio_engine/channel.hpp"

namespace recording::inhibit {

// A held inhibition; destroying it lets the machine sleep again.
class SleepLock {
public:
    virtual ~SleepLock() = default;
};

// The platform's power interface.
class SleepBlocker {
public:
    virtual ~SleepBlocker() = default;
    // Holds off system sleep until the returned lock is destroyed; the error's text on failure.
    virtual std::expected<std::unique_ptr<SleepLock>, std::string> block_sleep(std::string_view reason) = 0;
};

struct StopMessage {};

// "Tamsu is recording session <id>".
std::string inhibit_reason(std::string_view session_id);

// The recorder's handle: the sending side of the inhibit thread's stop channel.
class SleepInhibitor {
public:
    // Starts the thread "tamsu-sleep-inhibit", which takes the inhibition from `blocker`. Nothing (after a
    // warning) when the thread cannot be started.
    static std::optional<SleepInhibitor> acquire(std::string_view session_id, std::shared_ptr<SleepBlocker> blocker);

    SleepInhibitor(SleepInhibitor&&) noexcept = default;
    SleepInhibitor& operator=(SleepInhibitor&&) noexcept = default;
    // Sends one stop message (a thread that already ended is no error) and drops the sender.
    ~SleepInhibitor();

private:
    explicit SleepInhibitor(audio_engine::Sender<StopMessage> stop) : stop_(std::move(stop)) {}
    audio_engine::Sender<StopMessage> stop_;
};

// The inhibit thread's body: takes the inhibition, waits for a stop message or for every sender to go, then
// releases it.
void inhibit_thread_main(audio_engine::Receiver<StopMessage> stop, std::string reason,
                         std::shared_ptr<SleepBlocker> blocker);

}  // namespace recording::inhibit
