#pragma once
// The one interface between the engine and the platform's sound server. The engine never sees the
// server's own types: a platform library implements this (the sound-server client on Linux) and tests plug
// in fakes.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio_engine/device_event.hpp"
#include "audio_engine/engine_error.hpp"
#include "audio_engine/sources.hpp"

namespace audio_engine {

// A running device watcher. Destroying it stops its thread and waits for it (bounded); its sender to the
// hub is released then, which lets the hub thread end.
class TopologyWatcher {
public:
    virtual ~TopologyWatcher() = default;
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;

    // Sources: microphones in the server's order, then one monitor per output in the server's order, then
    // the "wasapi-loopback" pseudo-source. Any failure fails the whole listing.
    virtual EngineResult<std::vector<SourceInfo>> list_sources() = 0;
    // The class of the current default output.
    virtual EngineResult<OutputClass> default_output_class() = 0;
    // The key of the default microphone; nothing when there is none or it cannot be read.
    virtual std::optional<DeviceKey> default_input() = 0;

    // Endpoint volume of the microphone with this numeric id (monitors are never matched), as a level from
    // 0.0 to 1.0. Writing sets every channel to the level.
    virtual EngineResult<float> read_mic_volume(std::uint32_t id) = 0;
    virtual EngineResult<void> write_mic_volume(std::uint32_t id, float level) = 0;

    // Starts the device watcher, which sends every device event to `to_hub` until it is destroyed.
    virtual EngineResult<std::unique_ptr<TopologyWatcher>> spawn_topology_watcher(DeviceEventSender to_hub) = 0;

    // Capture streams join here: opening a SourceInfo at its native rate and channel count (the listing
    // carries both), binding "wasapi-loopback" to the default output's monitor at open time, and ending a
    // stream with StreamDied instead of following its device elsewhere when the device goes away.
};

}  // namespace audio_engine
