#pragma once
// Device and capture-health events: what the topology watcher reports about the machine's devices, and
// what capture and the recording side report about their streams.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audio_engine/channel.hpp"
#include "audio_engine/sources.hpp"

namespace audio_engine {

enum class CaptureTrack { Mic, System };
std::string_view to_string(CaptureTrack track);  // "Mic", "System"

struct TargetGone {
    friend bool operator==(const TargetGone&, const TargetGone&) = default;
};
struct StreamError {
    std::string message;
    friend bool operator==(const StreamError&, const StreamError&) = default;
};
struct NoFrames {
    friend bool operator==(const NoFrames&, const NoFrames&) = default;
};
using StreamDiedReason = std::variant<TargetGone, StreamError, NoFrames>;

namespace device_event {
struct DeviceAdded {
    DeviceKey key;
    SourceKind kind;
    friend bool operator==(const DeviceAdded&, const DeviceAdded&) = default;
};
struct DeviceRemoved {
    DeviceKey key;
    friend bool operator==(const DeviceRemoved&, const DeviceRemoved&) = default;
};
struct DefaultInputChanged {
    std::optional<DeviceKey> key;
    friend bool operator==(const DefaultInputChanged&, const DefaultInputChanged&) = default;
};
struct DefaultOutputChanged {
    std::optional<DeviceKey> key;
    OutputClass output_class;  // "class" in the event's diagnostic form
    friend bool operator==(const DefaultOutputChanged&, const DefaultOutputChanged&) = default;
};
struct ProfileChanged {
    std::string card;
    friend bool operator==(const ProfileChanged&, const ProfileChanged&) = default;
};
struct VolumeChanged {
    DeviceKey key;
    float volume;  // 0.0 to 1.0
    bool muted;
    friend bool operator==(const VolumeChanged&, const VolumeChanged&) = default;
};
struct StreamDied {
    CaptureTrack track;
    StreamDiedReason reason;
    friend bool operator==(const StreamDied&, const StreamDied&) = default;
};
// The per-track health edges share one shape; the tag keeps them distinct types.
template <int Tag>
struct TrackEdge {
    CaptureTrack track;
    friend bool operator==(const TrackEdge&, const TrackEdge&) = default;
};
using SilenceStarted = TrackEdge<7>;
using SilenceEnded = TrackEdge<8>;
using QuietStarted = TrackEdge<9>;
using QuietEnded = TrackEdge<10>;
using DeadAirStarted = TrackEdge<11>;
using DeadAirEnded = TrackEdge<12>;
struct SinkInputAdded {
    std::uint32_t stream_id;
    friend bool operator==(const SinkInputAdded&, const SinkInputAdded&) = default;
};
struct SystemWoke {
    std::chrono::nanoseconds gap;
    friend bool operator==(const SystemWoke&, const SystemWoke&) = default;
};
}  // namespace device_event

// The fifteen variants in their fixed order.
using DeviceEvent =
    std::variant<device_event::DeviceAdded, device_event::DeviceRemoved, device_event::DefaultInputChanged,
                 device_event::DefaultOutputChanged, device_event::ProfileChanged, device_event::VolumeChanged,
                 device_event::StreamDied, device_event::SilenceStarted, device_event::SilenceEnded,
                 device_event::QuietStarted, device_event::QuietEnded, device_event::DeadAirStarted,
                 device_event::DeadAirEnded, device_event::SinkInputAdded, device_event::SystemWoke>;

using DeviceEventSender = Sender<DeviceEvent>;
using DeviceEventReceiver = Receiver<DeviceEvent>;

// "DeviceAdded", "VolumeChanged", ...
std::string_view variant_name(const DeviceEvent& event);
// The diagnostic form naming the variant and every field: DeviceAdded { key: "x", kind: Mic }.
std::string debug_string(const DeviceEvent& event);
// "TargetGone", "Error(\"<message>\")" or "NoFrames".
std::string debug_string(const StreamDiedReason& reason);

}  // namespace audio_engine
