/*
 * Runs libpulse's main loop by hand on the calling thread, so a request is sent, then the loop is
 * iterated until its callback has run or a deadline passes. connect() must succeed before
 * context() is used for requests. The waits in connect() and finish() both go through run_until(),
 * which repeats iterate(), and callbacks run inside that dispatch. When a wait ends early,
 * ready(), failed() and last_error() read the reason from the context.
 */
#include "pulse_session.hpp"

#include <pulse/error.h>
#include <pulse/subscribe.h>

#include <algorithm>

namespace platform_linux {

using audio_engine::AudioEngineError;
using audio_engine::EngineResult;

// A failed allocation leaves loop_ null, which connect() reports, as a constructor has no result
// to return.
PulseSession::PulseSession() : loop_(pa_mainloop_new()) {}

// Callbacks are cleared first because disconnecting changes the context's state and would call
// them. The loop is freed last, since the context works through its API.
PulseSession::~PulseSession() {
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
}

// Meant for one call per session, as the destructor releases the one context held. A failure
// leaves the context in place, so its error text can still be read.
EngineResult<void> PulseSession::connect(const PulseOptions& options, const std::function<bool()>& abandon) {
    if (loop_ == nullptr) return std::unexpected(AudioEngineError::pipewire("create main loop: out of memory"));
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "tamsu");
    if (context_ == nullptr) return std::unexpected(AudioEngineError::pipewire("create context: out of memory"));
    // A null server name lets libpulse choose its default server.
    const char* server = options.server.empty() ? nullptr : options.server.c_str();
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(error("connect to sound server"));
    auto deadline = Clock::now() + options.connect_timeout;
    if (!run_until([this] { return ready(); }, deadline, abandon)) {
        // run_until() returns a bare false, so the cause is worked out again here: abandoned, then
        // failed, else timed out.
        if (abandon && abandon()) return std::unexpected(AudioEngineError::pipewire("connect to sound server: abandoned"));
        if (failed()) return std::unexpected(error("connect to sound server"));
        return std::unexpected(AudioEngineError::pipewire(
            fmt::format("connect to sound server: timed out after {} ms", options.connect_timeout.count())));
    }
    return {};
}

void PulseSession::iterate(std::chrono::milliseconds max_wait) {
    auto usec = std::chrono::duration_cast<std::chrono::microseconds>(std::max(max_wait, std::chrono::milliseconds(0)));
    // Prepare, poll and dispatch must run in this order; a negative result ends the pass before
    // callbacks are dispatched.
    if (pa_mainloop_prepare(loop_, static_cast<int>(usec.count())) < 0) return;
    if (pa_mainloop_poll(loop_) < 0) return;
    pa_mainloop_dispatch(loop_);
}

// Interrupts a poll that is blocking in iterate(), so another thread can end the wait.
void PulseSession::wakeup() { pa_mainloop_wakeup(loop_); }

bool PulseSession::run_until(const std::function<bool()>& done, Clock::time_point deadline,
                             const std::function<bool()>& abandon) {
    // `done` is tested first, so an answer that came in the last pass counts even if the deadline
    // has passed or the context has failed since.
    while (!done()) {
        if (failed() || (abandon && abandon())) return false;
        auto now = Clock::now();
        if (now >= deadline) return false;
        // The cast drops fractions: with 0.4 ms left it gives 0, and the loop would spin without
        // blocking. The added millisecond makes that a 1 ms wait.
        iterate(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1));
    }
    return true;
}

EngineResult<void> PulseSession::finish(pa_operation* op, std::string_view what, Clock::time_point deadline) {
    // A null operation means the request was not sent, and the context's errno says why.
    if (op == nullptr) return std::unexpected(error(what));
    bool done = run_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline);
    // A cancelled request never calls back, so its callback's data may live on the caller's stack.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (done) return {};
    if (failed()) return std::unexpected(error(what));
    return std::unexpected(AudioEngineError::pipewire(fmt::format("{}: no answer from the sound server in time", what)));
}

bool PulseSession::ready() const { return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY; }

bool PulseSession::failed() const {
    // No context yet is not a failure. A terminated one is, so that waits end when the connection
    // is closed.
    if (context_ == nullptr) return false;
    auto state = pa_context_get_state(context_);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

std::string PulseSession::last_error() const {
    return context_ == nullptr ? std::string("no context") : std::string(pa_strerror(pa_context_errno(context_)));
}

AudioEngineError PulseSession::error(std::string_view what) const {
    return AudioEngineError::pipewire(fmt::format("{}: {}", what, last_error()));
}

}  // namespace platform_linux
