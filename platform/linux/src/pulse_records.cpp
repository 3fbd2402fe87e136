/*
 * Turns the server's callback structures into plain records and converts volumes to and from the
 * engine's 0.0 to 1.0 scale. Each make_record copies the strings it needs, so the result stays
 * valid once the callback has returned. The two collectors here serve requests answered by a
 * single callback; they store the outcome and then mark the answer complete.
 */
#include "pulse_records.hpp"

#include <pulse/def.h>
#include <pulse/proplist.h>

#include <algorithm>
#include <cmath>

namespace platform_linux {
namespace {

// A missing string becomes an empty one, since building a std::string from null is undefined;
// callers therefore test for empty.
std::string text(const char* s) { return s == nullptr ? std::string() : std::string(s); }

std::string prop(const pa_proplist* p, const char* key) { return p == nullptr ? std::string() : text(pa_proplist_gets(p, key)); }

PortKind port_kind(std::uint32_t type) {
    switch (type) {
        case PA_DEVICE_PORT_TYPE_SPEAKER: return PortKind::Speaker;
        case PA_DEVICE_PORT_TYPE_HEADPHONES: return PortKind::Headphones;
        case PA_DEVICE_PORT_TYPE_HEADSET: return PortKind::Headset;
        case PA_DEVICE_PORT_TYPE_HDMI: return PortKind::Hdmi;
        case PA_DEVICE_PORT_TYPE_BLUETOOTH: return PortKind::Bluetooth;
        default: return PortKind::Other;
    }
}

}  // namespace

// A source is a monitor exactly when it names a sink that it monitors; the invalid index stands
// for none.
SourceRecord make_record(const pa_source_info& info) {
    return SourceRecord{
        .index = info.index,
        .name = text(info.name),
        .description = text(info.description),
        .rate = info.sample_spec.rate,
        .channels = info.sample_spec.channels,
        .is_monitor = info.monitor_of_sink != PA_INVALID_INDEX,
        .channel_map = info.channel_map,
        .volume = info.volume,
        .muted = info.mute != 0,
    };
}

SinkRecord make_record(const pa_sink_info& info) {
    SinkRecord r{
        .index = info.index,
        .name = text(info.name),
        .description = text(info.description),
        .rate = info.sample_spec.rate,
        .channels = info.sample_spec.channels,
        .channel_map = info.channel_map,
        .monitor_source = text(info.monitor_source_name),
        .traits = {},
    };
    r.traits.name = r.name;
    r.traits.bus = prop(info.proplist, PA_PROP_DEVICE_BUS);
    r.traits.api = prop(info.proplist, PA_PROP_DEVICE_API);
    r.traits.form_factor = prop(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
    // A sink may have no active port. The port texts then stay empty and the kind stays Other, so
    // classification rests on the remaining traits.
    if (info.active_port != nullptr) {
        r.traits.port_name = text(info.active_port->name);
        r.traits.port_description = text(info.active_port->description);
        r.traits.port_kind = port_kind(info.active_port->type);
    }
    return r;
}

CardRecord make_record(const pa_card_info& info) {
    return CardRecord{
        .index = info.index,
        .name = text(info.name),
        .active_profile = info.active_profile2 != nullptr ? text(info.active_profile2->name) : std::string(),
    };
}

ServerRecord make_record(const pa_server_info& info) {
    return ServerRecord{.default_sink = text(info.default_sink_name), .default_source = text(info.default_source_name)};
}

float level_of(const pa_cvolume& volume) {
    // Without channels there is no loudest one, so the level is 0.
    if (volume.channels == 0) return 0.0f;
    double level = static_cast<double>(pa_cvolume_max(&volume)) / static_cast<double>(PA_VOLUME_NORM);
    // Amplification beyond normal volume reads as full: 98304 / 65536 is 1.5 and becomes 1.0.
    return static_cast<float>(std::clamp(level, 0.0, 1.0));
}

pa_volume_t volume_of(float level) {
    // Clamped before the conversion to an unsigned type, where a negative level would turn into a
    // huge volume. A level of 0.25 gives 16384.
    double clamped = std::clamp(static_cast<double>(level), 0.0, 1.0);
    return static_cast<pa_volume_t>(std::lround(clamped * PA_VOLUME_NORM));
}

void collect_server(pa_context*, const pa_server_info* info, void* userdata) {
    auto* c = static_cast<Collected<ServerRecord>*>(userdata);
    if (info == nullptr) c->failed = true;
    else c->items.push_back(make_record(*info));
    // Must come last, because it may run on_done, which expects the record or the failure mark to
    // be in place.
    c->finish();
}

void collect_success(pa_context*, int success, void* userdata) {
    auto* c = static_cast<Collected<bool>*>(userdata);
    if (success == 0) c->failed = true;
    // The value is stored on failure too, so the failure flag, not an empty list, tells the two
    // outcomes apart.
    c->items.push_back(success != 0);
    c->finish();
}

}  // namespace platform_linux
