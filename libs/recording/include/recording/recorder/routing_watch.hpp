#pragma once
// The recorder's small thread of its own: it rewrites the session's heartbeat every 5 s and, when the
// echo-cancel mode is automatic, latches `speaker_output_seen` once the default output is not
// headphone-class, which at stop selects software echo cancelling for the session.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <thread>

#include "audio_engine/engine_error.hpp"
#include "audio_engine/sources.hpp"
#include "recording/recorder/errors.hpp"

namespace recording {

struct RoutingWatchConfig {
    // Rewrites the heartbeat file; its error is logged and tried again next pass.
    std::function<std::expected<void, RecordingError>()> write_heartbeat;
    // The default output's class; an error counts as Unknown.
    std::function<audio_engine::EngineResult<audio_engine::OutputClass>()> classify_output;
    std::shared_ptr<std::atomic<bool>> speaker_output_seen;
    bool watch_routing = false;  // the echo-cancel override is automatic
    std::chrono::milliseconds period{5000};
    std::chrono::milliseconds stop_check{200};
};

// The thread's body; returns once `stop` is set (within one stop_check).
void routing_watch_main(const RoutingWatchConfig& config, const std::atomic<bool>& stop);

class RoutingWatch {
public:
    static std::expected<RoutingWatch, RecordingError> start(RoutingWatchConfig config);
    RoutingWatch(RoutingWatch&&) noexcept = default;
    RoutingWatch& operator=(RoutingWatch&& other) noexcept;
    ~RoutingWatch() { stop(); }
    // Sets the stop flag and joins the thread.
    void stop();

private:
    RoutingWatch(std::shared_ptr<std::atomic<bool>> flag, std::thread thread)
        : flag_(std::move(flag)), thread_(std::move(thread)) {}
    std::shared_ptr<std::atomic<bool>> flag_;
    std::thread thread_;
};

}  // namespace recording
