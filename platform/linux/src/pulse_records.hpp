#pragma once
// Plain copies of what the server reports, and the callbacks that collect them. Copies, because the
// server's records live only for the duration of a callback.
#include <pulse/introspect.h>
#include <pulse/volume.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output_class.hpp"

namespace platform_linux {

struct SourceRecord {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    bool is_monitor = false;  // the monitor of a sink: never a microphone
    pa_channel_map channel_map{};
    pa_cvolume volume{};
    bool muted = false;
};

struct SinkRecord {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    pa_channel_map channel_map{};
    std::string monitor_source;  // the source that records what this sink plays
    OutputTraits traits;
};

struct ServerRecord {
    std::string default_sink;
    std::string default_source;
};

struct CardRecord {
    std::uint32_t index = 0;
    std::string name;
    std::string active_profile;
};

SourceRecord make_record(const pa_source_info& info);
SinkRecord make_record(const pa_sink_info& info);
CardRecord make_record(const pa_card_info& info);
ServerRecord make_record(const pa_server_info& info);

// A level from 0.0 to 1.0: the loudest channel relative to the server's normal volume.
float level_of(const pa_cvolume& volume);
pa_volume_t volume_of(float level);

// The answer to one request: the records, whether the server reported an error, and whether it is complete.
template <typename Record>
struct Collected {
    std::vector<Record> items;
    bool failed = false;
    bool done = false;
    std::function<void()> on_done;  // runs once, in the main loop, when the answer is complete

    void finish() {
        done = true;
        if (on_done) on_done();
    }
};

// Callback for the list and by-index/by-name requests (source, sink, card): userdata is a Collected<Record>.
template <typename Info, typename Record>
void collect(pa_context*, const Info* info, int eol, void* userdata) {
    auto* c = static_cast<Collected<Record>*>(userdata);
    if (eol < 0) c->failed = true;
    if (eol != 0) {
        c->finish();
        return;
    }
    if (info != nullptr) c->items.push_back(make_record(*info));
}

void collect_server(pa_context*, const pa_server_info* info, void* userdata);
// Callback for requests that answer success or failure; userdata is a Collected<bool>.
void collect_success(pa_context*, int success, void* userdata);

}  // namespace platform_linux
