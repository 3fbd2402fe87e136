#pragma once
#include <pulse/channelmap.h>

#include <memory>
#include <string>

#include "audio_engine/capture_backend.hpp"
#include "pulse_session.hpp"

namespace platform_linux {

// The server source a capture stream records, with its own format.
struct CaptureTarget {
    std::string source_name;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    pa_channel_map channel_map{};
};

// Connects a record stream on `target` over `session` (connected, owned by the calling thread from now on).
// The stream records float samples at the source's own rate and channel map, and is pinned to that source:
// when the source goes away the stream fails instead of moving to another one.
audio_engine::EngineResult<std::unique_ptr<audio_engine::CaptureStream>> open_pulse_capture_stream(
    std::unique_ptr<PulseSession> session, const CaptureTarget& target, const PulseOptions& options);

}  // namespace platform_linux
