#pragma once
// One main loop and one context, owned by one thread. Every wait is bounded by a deadline.
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "audio_engine/engine_error.hpp"
#include "platform_linux/pulse_backend.hpp"

namespace platform_linux {

using Clock = std::chrono::steady_clock;

class PulseSession {
public:
    PulseSession();
    ~PulseSession();
    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    // Connects without spawning a server; fails with the server's reason or after the timeout.
    // `abandon` ends the wait early (a watcher being stopped).
    audio_engine::EngineResult<void> connect(const PulseOptions& options, const std::function<bool()>& abandon = {});

    // Runs the loop until `done` holds, the context fails, `abandon` holds or the deadline passes; true when
    // `done` held.
    bool run_until(const std::function<bool()>& done, Clock::time_point deadline,
                   const std::function<bool()>& abandon = {});
    // Waits for a request to finish (bounded), releasing it; `what` names the request in errors.
    audio_engine::EngineResult<void> finish(pa_operation* op, std::string_view what, Clock::time_point deadline);
    // One pass of the loop, blocking at most `max_wait`.
    void iterate(std::chrono::milliseconds max_wait);
    void wakeup();

    bool ready() const;
    bool failed() const;
    pa_context* context() const { return context_; }
    // The server's text for the context's last error.
    std::string last_error() const;
    // PipeWire-kind error "<what>: <server's message>".
    audio_engine::AudioEngineError error(std::string_view what) const;

private:
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace platform_linux
