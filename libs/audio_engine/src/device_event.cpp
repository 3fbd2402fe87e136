/*
 * Renders device events as text, in the shape Name { field: value }. variant_name picks the name
 * by the variant's index, while debug_string visits the event and appends what the matching fields
 * overload builds. Name and fields are therefore chosen separately, one by position and one by
 * type, and a new event needs both a kNames entry and a fields overload.
 */
#include "audio_engine/device_event.hpp"

#include <array>

namespace audio_engine {
namespace {

namespace ev = device_event;

std::string quoted(const DeviceKey& key) { return fmt::format("\"{}\"", key.value); }

std::string optional_key(const std::optional<DeviceKey>& key) {
    return key ? fmt::format("Some({})", quoted(*key)) : std::string("None");
}

// Serves the events that print only a track, giving text such as SilenceStarted(Mic). The plain
// overloads below handle the events with named fields.
template <int Tag>
std::string fields(const ev::TrackEdge<Tag>& e) {
    return fmt::format("({})", to_string(e.track));
}
std::string fields(const ev::DeviceAdded& e) {
    return fmt::format(" {{ key: {}, kind: {} }}", quoted(e.key), to_string(e.kind));
}
std::string fields(const ev::DeviceRemoved& e) { return fmt::format(" {{ key: {} }}", quoted(e.key)); }
std::string fields(const ev::DefaultInputChanged& e) { return fmt::format(" {{ key: {} }}", optional_key(e.key)); }
std::string fields(const ev::DefaultOutputChanged& e) {
    return fmt::format(" {{ key: {}, class: {} }}", optional_key(e.key), to_string(e.output_class));
}
std::string fields(const ev::ProfileChanged& e) { return fmt::format(" {{ card: \"{}\" }}", e.card); }
std::string fields(const ev::VolumeChanged& e) {
    return fmt::format(" {{ key: {}, volume: {}, muted: {} }}", quoted(e.key), e.volume, e.muted);
}
std::string fields(const ev::StreamDied& e) {
    return fmt::format(" {{ track: {}, reason: {} }}", to_string(e.track), debug_string(e.reason));
}
std::string fields(const ev::SinkInputAdded& e) { return fmt::format(" {{ stream_id: {} }}", e.stream_id); }
std::string fields(const ev::SystemWoke& e) {
    // The cast truncates, so any part of the gap below a millisecond is dropped.
    return fmt::format(" {{ gap: {}ms }}", std::chrono::duration_cast<std::chrono::milliseconds>(e.gap).count());
}

// The order must match the alternatives of DeviceEvent, because variant_name indexes by position.
// The size comes from the variant: a surplus name fails to compile, but a forgotten one leaves an
// empty name at the end.
constexpr std::array<std::string_view, std::variant_size_v<DeviceEvent>> kNames{
    "DeviceAdded",    "DeviceRemoved", "DefaultInputChanged", "DefaultOutputChanged", "ProfileChanged",
    "VolumeChanged",  "StreamDied",    "SilenceStarted",      "SilenceEnded",         "QuietStarted",
    "QuietEnded",     "DeadAirStarted", "DeadAirEnded",       "SinkInputAdded",       "SystemWoke",
};

}  // namespace

std::string_view to_string(CaptureTrack track) { return track == CaptureTrack::Mic ? "Mic" : "System"; }

std::string debug_string(const StreamDiedReason& reason) {
    if (std::holds_alternative<TargetGone>(reason)) return "TargetGone";
    if (const auto* e = std::get_if<StreamError>(&reason)) return fmt::format("Error(\"{}\")", e->message);
    // Catches whatever is neither of the two types above, so a newly added reason would also print
    // as NoFrames.
    return "NoFrames";
}

std::string_view variant_name(const DeviceEvent& event) { return kNames[event.index()]; }

std::string debug_string(const DeviceEvent& event) {
    return std::string(variant_name(event)) + std::visit([](const auto& e) { return fields(e); }, event);
}

}  // namespace audio_engine
