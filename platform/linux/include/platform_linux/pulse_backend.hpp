#pragma once
// The sound-server back end of the capture engine (PulseAudio's client protocol, also served by PipeWire).
#include <chrono>
#include <memory>
#include <string>

#include "audio_engine/capture_backend.hpp"

namespace platform_linux {

struct PulseOptions {
    // Server address ("unix:/run/user/1000/pulse/native"); empty: the client library's default lookup,
    // which honours PULSE_SERVER.
    std::string server;
    // Bound on connecting, so that nothing hangs without a server.
    std::chrono::milliseconds connect_timeout{2000};
    // Bound on each request once connected.
    std::chrono::milliseconds request_timeout{2000};
    // Watcher reconnect back-off: first wait, doubled up to the cap.
    std::chrono::milliseconds reconnect_min{100};
    std::chrono::milliseconds reconnect_max{5000};
};

std::unique_ptr<audio_engine::CaptureBackend> make_pulse_backend(PulseOptions options = {});

}  // namespace platform_linux
