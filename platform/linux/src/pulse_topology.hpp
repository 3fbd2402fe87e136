#pragma once
#include <memory>

#include "audio_engine/capture_backend.hpp"
#include "platform_linux/pulse_backend.hpp"

namespace platform_linux {

// Starts the watcher thread "tamsu-topology-watch": it follows the server's sink, source, server and card
// events and turns them into device events, reconnecting with back-off when the server goes away.
audio_engine::EngineResult<std::unique_ptr<audio_engine::TopologyWatcher>> start_pulse_topology_watcher(
    PulseOptions options, audio_engine::DeviceEventSender to_hub);

}  // namespace platform_linux
