/*
 * Answers the capture engine's questions about sound devices by asking the server afresh each
 * time. A typical method connects a PulseSession, sends requests whose callbacks fill Collected
 * records, waits for them through take, and converts the records into engine types. No device
 * state is kept between calls, so an id is resolved again by hashing the names the server lists at
 * that moment. Opening a capture stream differs in that its session is handed to the stream and
 * outlives the call.
 */
#include "platform_linux/pulse_backend.hpp"

#include "audio_engine/bt_profile.hpp"
#include "audio_engine/sources.hpp"
#include "pulse_capture.hpp"
#include "pulse_records.hpp"
#include "pulse_session.hpp"
#include "pulse_topology.hpp"

namespace platform_linux {
namespace {

using audio_engine::AudioEngineError;
using audio_engine::EngineResult;
using audio_engine::SourceInfo;

// Waits for a request's answer and takes its records.
template <typename Record>
EngineResult<std::vector<Record>> take(PulseSession& session, pa_operation* op, Collected<Record>& answer,
                                       std::string_view what, Clock::time_point deadline) {
    // Two kinds of failure are kept apart: the wait itself not completing, and a completed answer
    // that the server marked as an error. Only after both checks are the records moved out, which
    // leaves the caller's Collected without them.
    if (auto done = session.finish(op, what, deadline); !done) return std::unexpected(done.error());
    if (answer.failed) return std::unexpected(session.error(what));
    return std::move(answer.items);
}

// The options are the sole member, so one call leaves nothing behind that a later call could find
// out of date.
class PulseBackend final : public audio_engine::CaptureBackend {
public:
    explicit PulseBackend(PulseOptions options) : options_(std::move(options)) {}

    EngineResult<std::vector<SourceInfo>> list_sources() override {
        PulseSession session;
        if (auto c = session.connect(options_); !c) return std::unexpected(c.error());
        // One deadline covers both requests, so the second wait gets just the time the first has
        // left.
        auto deadline = request_deadline();
        Collected<SourceRecord> sources;
        Collected<SinkRecord> sinks;
        // Both requests go out before either answer is awaited: one round trip.
        auto* sources_op =
            pa_context_get_source_info_list(session.context(), collect<pa_source_info, SourceRecord>, &sources);
        auto* sinks_op = pa_context_get_sink_info_list(session.context(), collect<pa_sink_info, SinkRecord>, &sinks);
        // Both answers are awaited before either error is returned, because each callback writes
        // through the address of a local in this function.
        auto source_records = take(session, sources_op, sources, "list sources", deadline);
        auto sink_records = take(session, sinks_op, sinks, "list sinks", deadline);
        if (!source_records) return std::unexpected(source_records.error());
        if (!sink_records) return std::unexpected(sink_records.error());

        std::vector<SourceInfo> out;
        // Monitors are skipped here because the sink loop below adds them under their sink's name.
        // Unnamed devices are left out, as the lookup by id hashes the name and could not tell
        // them apart.
        for (const auto& s : *source_records)
            if (!s.is_monitor && !s.name.empty())
                out.push_back(audio_engine::mic_source(s.name, s.description, s.rate, s.channels));
        for (const auto& s : *sink_records)
            if (!s.name.empty()) out.push_back(audio_engine::monitor_source(s.name, s.description, s.rate, s.channels));
        // Added even when the server lists no device at all; capture_target resolves it to a real
        // output when a stream is opened.
        out.push_back(audio_engine::loopback_source());
        return out;
    }

    EngineResult<audio_engine::OutputClass> default_output_class() override {
        PulseSession session;
        if (auto c = session.connect(options_); !c) return std::unexpected(c.error());
        auto sink = default_output(session);
        if (!sink) return std::unexpected(sink.error());
        return classify_output(sink->traits);
    }

    std::optional<audio_engine::DeviceKey> default_input() override {
        PulseSession session;
        // There is no error channel in the result: a failed connection, a failed request and a
        // missing microphone all come back as nullopt.
        if (!session.connect(options_)) return std::nullopt;
        auto deadline = request_deadline();
        auto server = server_info(session, deadline);
        // An empty name means the server reported no default source, so there is nothing to look
        // up by name.
        if (!server || server->default_source.empty()) return std::nullopt;
        Collected<SourceRecord> source;
        auto* op = pa_context_get_source_info_by_name(session.context(), server->default_source.c_str(),
                                                      collect<pa_source_info, SourceRecord>, &source);
        auto records = take(session, op, source, "default input", deadline);
        // A monitor as the default source means there is no microphone to fall back on.
        if (!records || records->empty() || records->front().is_monitor) return std::nullopt;
        return audio_engine::DeviceKey(records->front().name);
    }

    EngineResult<float> read_mic_volume(std::uint32_t id) override {
        PulseSession session;
        if (auto c = session.connect(options_); !c) return std::unexpected(c.error());
        auto mic = find_mic(session, id);
        if (!mic) return std::unexpected(mic.error());
        // Channels collapse into one number here, the loudest one; write_mic_volume does not
        // restore their differences.
        return level_of(mic->volume);
    }

    EngineResult<void> write_mic_volume(std::uint32_t id, float level) override {
        PulseSession session;
        if (auto c = session.connect(options_); !c) return std::unexpected(c.error());
        auto mic = find_mic(session, id);
        if (!mic) return std::unexpected(mic.error());
        // Starts from the volume just read, since the channel count sent must fit the source.
        pa_cvolume volume = mic->volume;
        // Sets each channel to the same value, which drops any balance between them: channels at
        // 65536 and 32768 written with level 0.5 both end at 32768.
        pa_cvolume_set(&volume, mic->volume.channels, volume_of(level));
        Collected<bool> answer;
        // The server's index is taken from the record found a moment ago on this connection, while
        // callers hold the name hash instead.
        auto* op = pa_context_set_source_volume_by_index(session.context(), mic->index, &volume, collect_success, &answer);
        // Lookup and change each get a full request timeout, so together they may take twice that
        // long after connecting.
        auto done = take(session, op, answer, "set source volume", request_deadline());
        if (!done) return std::unexpected(done.error());
        return {};
    }

    EngineResult<std::unique_ptr<audio_engine::TopologyWatcher>> spawn_topology_watcher(
        audio_engine::DeviceEventSender to_hub) override {
        // No session is opened here; the watcher gets the options and the event sender and is
        // started from those.
        return start_pulse_topology_watcher(options_, std::move(to_hub));
    }

    EngineResult<std::unique_ptr<audio_engine::CaptureStream>> open_capture_stream(const SourceInfo& source) override {
        // On the heap because ownership passes to the stream below. On an error before that point
        // the session ends with this function.
        auto session = std::make_unique<PulseSession>();
        if (auto c = session->connect(options_); !c) return std::unexpected(c.error());
        auto target = capture_target(*session, source);
        if (!target) return std::unexpected(target.error());
        // The session that resolved the target also carries the stream, so no second connection is
        // made.
        return open_pulse_capture_stream(std::move(session), *target, options_);
    }

private:
    // Counted from the moment of the call, so a method that sends several requests under one bound
    // must take the deadline once and pass it on.
    Clock::time_point request_deadline() const { return Clock::now() + options_.request_timeout; }

    EngineResult<ServerRecord> server_info(PulseSession& session, Clock::time_point deadline) {
        Collected<ServerRecord> server;
        auto* op = pa_context_get_server_info(session.context(), collect_server, &server);
        auto records = take(session, op, server, "server info", deadline);
        if (!records) return std::unexpected(records.error());
        // front() has a record to return: collect_server either adds one or marks the answer
        // failed, and take has already turned a failure into an error.
        return records->front();
    }

    // The first microphone (never a monitor) whose name hashes to the id.
    EngineResult<SourceRecord> find_mic(PulseSession& session, std::uint32_t id) {
        Collected<SourceRecord> sources;
        auto* op = pa_context_get_source_info_list(session.context(), collect<pa_source_info, SourceRecord>, &sources);
        auto records = take(session, op, sources, "list sources", request_deadline());
        if (!records) return std::unexpected(records.error());
        // Monitors are passed over even when the hash matches, so an output's monitor cannot be
        // opened or have its volume changed as a microphone.
        for (auto& s : *records)
            if (!s.is_monitor && audio_engine::source_id_hash(s.name) == id) return std::move(s);
        return std::unexpected(AudioEngineError::source_not_found(fmt::format("mic id={}", id)));
    }

    // The first output whose name hashes to the id.
    EngineResult<SinkRecord> find_output(PulseSession& session, std::uint32_t id) {
        Collected<SinkRecord> sinks;
        auto* op = pa_context_get_sink_info_list(session.context(), collect<pa_sink_info, SinkRecord>, &sinks);
        auto records = take(session, op, sinks, "list sinks", request_deadline());
        if (!records) return std::unexpected(records.error());
        for (auto& s : *records)
            if (audio_engine::source_id_hash(s.name) == id) return std::move(s);
        return std::unexpected(AudioEngineError::source_not_found(fmt::format("system id={}", id)));
    }

    // The output that is the default at this moment.
    EngineResult<SinkRecord> default_output(PulseSession& session) {
        // Shared by both requests below, which must run in sequence: the second needs the sink
        // name that the first one returns.
        auto deadline = request_deadline();
        auto server = server_info(session, deadline);
        if (!server) return std::unexpected(server.error());
        if (server->default_sink.empty()) return std::unexpected(AudioEngineError::pipewire("no default output"));
        Collected<SinkRecord> sink;
        auto* op = pa_context_get_sink_info_by_name(session.context(), server->default_sink.c_str(),
                                                    collect<pa_sink_info, SinkRecord>, &sink);
        auto records = take(session, op, sink, "default output", deadline);
        if (!records) return std::unexpected(records.error());
        // An answer can end without a record and without a failure mark, so emptiness needs its
        // own check before front().
        if (records->empty()) return std::unexpected(AudioEngineError::pipewire("default output: no such sink"));
        return std::move(records->front());
    }

    // What a source id means right now: a microphone among microphones, an output's monitor among outputs,
    // and for the pseudo-source the default output's monitor.
    EngineResult<CaptureTarget> capture_target(PulseSession& session, const SourceInfo& source) {
        if (source.is_monitor) {
            // The pseudo-source is recognised by its node name and not by its id. It follows the
            // default output as it is now; a later change of default does not alter a target
            // already returned.
            auto sink = source.node_name == audio_engine::bt_profile::loopback_source_id() ? default_output(session)
                                                                                           : find_output(session, source.id);
            if (!sink) return std::unexpected(sink.error());
            // A sink cannot be recorded directly, so the target names its monitor source but takes
            // rate, channels and map from the sink.
            return CaptureTarget{sink->monitor_source, sink->rate, sink->channels, sink->channel_map};
        }
        auto mic = find_mic(session, source.id);
        if (!mic) return std::unexpected(mic.error());
        return CaptureTarget{mic->name, mic->rate, mic->channels, mic->channel_map};
    }

    PulseOptions options_;
};

}  // namespace

std::unique_ptr<audio_engine::CaptureBackend> make_pulse_backend(PulseOptions options) {
    return std::make_unique<PulseBackend>(std::move(options));
}

}  // namespace platform_linux
