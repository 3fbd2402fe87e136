// Audio sources, microphone volume and device events, against the running sound server.
#include <charconv>
#include <chrono>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "audio_engine/endpoint_volume.hpp"
#include "audio_engine/topology.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "shared/areas.hpp"

namespace tamsu_dev {
namespace {

using nlohmann::ordered_json;
namespace ev = audio_engine::device_event;

// Makes a new backend on each call. Without --server the options keep their default server. The
// caller owns the result, so the backend lives as long as the command holds the pointer.
std::unique_ptr<audio_engine::CaptureBackend> backend(const Args& args) {
    platform_linux::PulseOptions options;
    if (const auto* server = option(args, "--server")) options.server = *server;
    return platform_linux::make_pulse_backend(options);
}

std::optional<std::uint32_t> parse_id(const std::string& text) {
    std::uint32_t id = 0;
    if (!parse_number(text, id)) return std::nullopt;
    return id;
}

ordered_json to_json(const audio_engine::SourceInfo& s) {
    return {{"id", s.id},
            {"key", s.key.value},
            {"node_name", s.node_name},
            {"description", s.description},
            {"sample_rate", s.sample_rate},
            {"channels", s.channels},
            {"is_monitor", s.is_monitor},
            {"is_loopback", s.is_loopback}};
}

// A missing key is written as JSON null and not left out, so a default-changed line has its "key"
// field even when there is no default device.
ordered_json key_json(const std::optional<audio_engine::DeviceKey>& key) {
    return key ? ordered_json(key->value) : ordered_json(nullptr);
}

// Visitor that adds the fields of one event to the caller's object. It has no catch-all overload,
// so std::visit stops compiling when the event variant gains a type that none of these accept. It
// holds a reference, so the object must outlive it.
struct EventFields {
    ordered_json& j;
    void operator()(const ev::DeviceAdded& e) {
        j["key"] = e.key.value;
        j["kind"] = audio_engine::to_string(e.kind);
    }
    void operator()(const ev::DeviceRemoved& e) { j["key"] = e.key.value; }
    void operator()(const ev::DefaultInputChanged& e) { j["key"] = key_json(e.key); }
    void operator()(const ev::DefaultOutputChanged& e) {
        j["key"] = key_json(e.key);
        j["class"] = audio_engine::to_string(e.output_class);
    }
    void operator()(const ev::ProfileChanged& e) { j["card"] = e.card; }
    void operator()(const ev::VolumeChanged& e) {
        j["key"] = e.key.value;
        j["volume"] = e.volume;
        j["muted"] = e.muted;
    }
    void operator()(const ev::StreamDied& e) {
        j["track"] = audio_engine::to_string(e.track);
        j["reason"] = audio_engine::debug_string(e.reason);
    }
    // One template serves all the TrackEdge tags. The tag itself is not written, so the "event"
    // name set in to_json is what tells one edge from another.
    template <int Tag>
    void operator()(const ev::TrackEdge<Tag>& e) {
        j["track"] = audio_engine::to_string(e.track);
    }
    void operator()(const ev::SinkInputAdded& e) { j["stream_id"] = e.stream_id; }
    void operator()(const ev::SystemWoke& e) {
        // The cast drops the fraction: a gap of 1,999,600 microseconds is written as 1999.
        j["gap_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(e.gap).count();
    }
};

ordered_json to_json(const audio_engine::DeviceEvent& event) {
    // ordered_json keeps insertion order, so "event" goes in first and leads the line; the visitor
    // then appends the fields of that event.
    ordered_json j{{"event", audio_engine::variant_name(event)}};
    std::visit(EventFields{j}, event);
    return j;
}

int sources(const Args& args) {
    auto list = backend(args)->list_sources();
    if (!list) return fail(list.error().display());
    ordered_json out = ordered_json::array();
    for (const auto& s : *list) out.push_back(to_json(s));
    return print(out.dump());
}

int volume(const Args& args) {
    auto pos = positionals(args, {"--server"});
    // The positional count must match the verb exactly: "get 3" has two and "set 3 0.5" has three,
    // while "get 3 0.5" ends in the usage message. This also makes the later reads of pos[1] and
    // pos[2] valid.
    bool get = pos.size() == 2 && pos[0] == "get";
    bool set = pos.size() == 3 && pos[0] == "set";
    if (!get && !set) return fail("usage: volume get|set SOURCE_ID [LEVEL]");
    auto id = parse_id(pos[1]);
    if (!id) return fail("invalid source id: " + pos[1]);
    auto b = backend(args);
    if (set) {
        float level = 0;
        if (!parse_number(pos[2], level)) return fail("invalid level: " + pos[2]);
        level = audio_engine::clamp_level(level);
        // A NaN that comes through the clamp is refused here, since it would otherwise reach
        // write_mic_volume as a level.
        if (std::isnan(level)) return fail("invalid level: " + pos[2]);
        if (auto done = b->write_mic_volume(*id, level); !done) return fail(done.error().display());
    }
    // Both verbs end here. After a set the level is read back, so the output shows what the
    // backend reports, which need not equal the number that was asked for.
    auto level = b->read_mic_volume(*id);
    if (!level) return fail(level.error().display());
    return print(ordered_json{{"id", *id}, {"level", *level}}.dump());
}

int watch_devices(const Args& args) {
    auto pos = positionals(args, {"--server"});
    double seconds = -1;
    // A failed parse or a wrong argument count puts the marker -1 back, so the single test below
    // covers both.
    if (pos.size() != 1 || !parse_number(pos[0], seconds)) seconds = -1;
    // Written as a negation so that NaN fails too, as comparing it with 0 gives false. Zero is
    // accepted: the deadline has then passed at the first loop test, and the command ends without
    // printing an event.
    if (!(seconds >= 0)) return fail("usage: watch-devices SECONDS");
    auto b = backend(args);
    // The hub is started on a reference to the backend, so b is declared first and destroyed after
    // it.
    auto hub = audio_engine::topology::start_topology_hub(*b);
    if (!hub) return fail(hub.error().display());
    auto [tx, rx] = audio_engine::channel<audio_engine::DeviceEvent>();
    auto subscription = (*hub)->subscribe(std::move(tx));
    // The duration keeps its fraction, so "2.5" ends the watch two and a half seconds from here.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waits no longer than the time left, so a quiet device list cannot hold the command past
        // its deadline. An empty result goes back to the loop test.
        auto event = rx.recv_for(deadline - std::chrono::steady_clock::now());
        if (!event) continue;
        print(to_json(*event).dump());
        // print does not flush, so without this a reader on a pipe would get the events late and
        // in batches.
        std::cout.flush();
    }
    return 0;
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_sources(Registry& r) {
    r.add("sources", "sources [--server ADDR]", sources);
    r.add("volume", "volume get|set SOURCE_ID [LEVEL] [--server ADDR]", volume);
    r.add("watch-devices", "watch-devices SECONDS [--server ADDR]", watch_devices);
}
