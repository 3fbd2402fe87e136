#pragma once
// The one interface between the engine and the platform's sound server. The engine never sees the
// server's own types: a platform library implements this (the sound-server client on Linux) and tests plug
// in fakes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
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

// One packet of a capture stream: interleaved float samples at the stream's own rate and channel count.
struct CapturePacket {
    std::span<const float> samples;  // a whole number of frames; a hole in the data arrives as zeros
    std::uint64_t host_ns = 0;       // host-clock time (host_clock_ns) of the first sample; 0 = unknown
};

using PacketHandler = std::function<void(const CapturePacket&)>;

// A running capture stream on one source. It records at the device's own rate and channel count (the engine
// downmixes and resamples), and it never follows its device elsewhere: when the device goes away the stream
// ends with an error. Used by one thread only, the one that opened it.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual std::uint32_t sample_rate() const = 0;
    virtual std::uint16_t channels() const = 0;
    // Hands every packet that is ready to `on_packet`, waiting at most `max_wait` for the first one; the
    // number of packets, or the error that ended the stream.
    virtual EngineResult<std::size_t> read(std::chrono::milliseconds max_wait, const PacketHandler& on_packet) = 0;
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

    // Opens a capture stream on the source, found again by its numeric id (a microphone among microphones, a
    // monitor among outputs); "wasapi-loopback" binds to the default output's monitor at this moment.
    virtual EngineResult<std::unique_ptr<CaptureStream>> open_capture_stream(const SourceInfo& source) {
        (void)source;
        return std::unexpected(AudioEngineError::not_implemented("capture streams"));
    }
    // Opens a microphone through the system's own voice processing with echo cancelling against the output
    // `echo_reference` (nothing: the system's default reference). Back ends without such a path decline.
    virtual EngineResult<std::unique_ptr<CaptureStream>> open_voice_processed_stream(
        const SourceInfo& mic, const std::optional<std::string>& echo_reference) {
        (void)mic;
        (void)echo_reference;
        return std::unexpected(AudioEngineError::not_implemented("voice-processed capture"));
    }
};

}  // namespace audio_engine
