/*
 * Keeps a picture of the sound server's sinks, sources, cards and defaults on a thread of its own,
 * and sends the differences to the hub as device events. Each connection subscribes first, then
 * requests a full listing, then serves events until it fails or the watcher is stopped. Listing
 * and events become entries in one queue; libpulse callbacks fill an entry's answers, and entries
 * are applied from the front once ready. The picture is changed on that thread alone, while the
 * stop flag and the session pointer are shared under a mutex with the destructor.
 */
#include "pulse_topology.hpp"

#include <pulse/subscribe.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "audio_engine/thread_name.hpp"
#include "logging/log.hpp"
#include "pulse_records.hpp"
#include "pulse_session.hpp"

namespace platform_linux {
namespace {

using namespace std::chrono_literals;
using audio_engine::DeviceEvent;
using audio_engine::DeviceKey;
using audio_engine::OutputClass;
using audio_engine::SourceKind;
namespace ev = audio_engine::device_event;

constexpr std::string_view kTarget = "audio_engine::topology";

// The level and mute state last seen are kept so that a change event can be compared with them.
struct KnownSource {
    std::string name;
    bool is_monitor = false;
    float level = 0.0f;
    bool muted = false;
};

// What the watcher knows of the server. Removals carry only an index, so names are kept by index; the
// whole picture survives a reconnect so that what changed while disconnected can be reported.
struct Known {
    // False until the first listing has been taken over; that one sets the baseline and reports
    // nothing.
    bool loaded = false;
    std::map<std::uint32_t, std::string> sinks;
    std::map<std::uint32_t, KnownSource> sources;
    std::map<std::uint32_t, CardRecord> cards;
    std::string default_sink;
    std::string default_source;
};

// The server gives an empty name when it has no default; that becomes an empty optional instead of
// a key made of the suffix alone.
std::optional<DeviceKey> optional_key(const std::string& name, std::string_view suffix = {}) {
    if (name.empty()) return std::nullopt;
    return DeviceKey(name + std::string(suffix));
}

std::string monitor_key(const std::string& sink) { return sink + std::string(audio_engine::kMonitorSuffix); }

// One server event on its way to the hub. Answers to the requests it needs arrive in any order relative to
// the events behind it, so events are applied strictly in arrival order once their answers are in.
struct Pending {
    // Set once the answers are in; the entry may still wait for those ahead of it.
    bool ready = false;
    // Left empty for an event that needs no action.
    std::function<void()> apply;
    // Request answers live here, so that they outlive the callbacks that fill them.
    Collected<ServerRecord> server;
    Collected<SinkRecord> sinks;
    Collected<SourceRecord> sources;
    Collected<CardRecord> cards;
    Collected<bool> subscribed;
};

// The thread works on this object through `this`, so the destructor must join it before the
// members go.
class PulseTopologyWatcher final : public audio_engine::TopologyWatcher {
public:
    PulseTopologyWatcher(PulseOptions options, audio_engine::DeviceEventSender to_hub)
        : options_(std::move(options)), to_hub_(std::move(to_hub)) {}

    // Kept apart from the constructor so that the thread meets a finished object and a failed
    // thread start can be caught by the caller.
    void start() { thread_ = std::thread([this] { run(); }); }

    ~PulseTopologyWatcher() override {
        {
            // Under the lock session_ is either null or alive, and run() cannot miss the flag
            // between testing it and going to sleep.
            std::lock_guard lock(mutex_);
            stop_ = true;
            if (session_ != nullptr) session_->wakeup();
        }
        // The thread may be blocked in the session's poll or in the back-off sleep, so both are
        // woken.
        wake_.notify_all();
        // Not joinable when start() threw, in which case there is nothing to wait for.
        if (thread_.joinable()) thread_.join();
    }

private:
    // The state of one connection. The session is declared last so that it goes first: once it is
    // disconnected no callback can reach the queue.
    struct Connection {
        // Entries are held by pointer because pending callbacks keep addresses inside them, and
        // those must stay valid when an entry leaves the queue.
        std::deque<std::unique_ptr<Pending>> queue;
        // Ends serve() although the context itself still works: the subscription was refused or
        // the listing failed.
        bool broken = false;
        PulseSession session;
    };

    // Takes mutex_, so it must not be called with that lock held.
    bool stopping() {
        std::lock_guard lock(mutex_);
        return stop_;
    }

    void run() {
        audio_engine::name_current_thread("tamsu-topo-wtch");
        logging::debug(kTarget, "tamsu-topology-watch started");
        // Doubles after each round up to the maximum: with 1 s and 5 s as limits the waits are 1,
        // 2, 4, 5, 5 s. A successful connection resets it.
        auto backoff = options_.reconnect_min;
        bool reported_outage = false;
        while (!stopping()) {
            {
                // A fresh connection each round, since a failed context cannot be connected again.
                Connection conn;
                {
                    // Published before connecting, so that the destructor can also wake a
                    // connection attempt.
                    std::lock_guard lock(mutex_);
                    session_ = &conn.session;
                }
                auto connected = conn.session.connect(options_, [this] { return stopping(); });
                if (connected) {
                    backoff = options_.reconnect_min;
                    reported_outage = false;
                    logging::info(kTarget, "tamsu-topology-watch: connected to the sound server");
                    serve(conn);
                    // serve() also returns on a stop, which is not worth a warning.
                    if (!stopping())
                        logging::warn(kTarget, "tamsu-topology-watch: lost the sound server: {}",
                                      conn.broken ? "subscription refused" : conn.session.last_error());
                } else if (!stopping()) {
                    // Report an outage once; retries are only worth a debug line.
                    if (!reported_outage)
                        logging::warn(kTarget, "tamsu-topology-watch: {}; retrying", connected.error().display());
                    else
                        logging::debug(kTarget, "tamsu-topology-watch: {}", connected.error().display());
                    reported_outage = true;
                }
                // Cleared before conn is destroyed, so the destructor cannot wake a session that
                // is gone. The lock is declared after conn and is therefore released first.
                std::lock_guard lock(mutex_);
                session_ = nullptr;
            }
            std::unique_lock lock(mutex_);
            // The predicate reads stop_ directly because the lock is already held, and it returns
            // at once if the stop came before the sleep.
            wake_.wait_for(lock, backoff, [this] { return stop_; });
            backoff = std::min(backoff * 2, options_.reconnect_max);
        }
        logging::debug(kTarget, "tamsu-topology-watch ended");
    }

    // Answers and events are dispatched inside iterate() below, on this thread, so the handlers
    // set up here need no locking among themselves.
    void serve(Connection& conn) {
        conn_ = &conn;
        pa_context* c = conn.session.context();
        pa_context_set_subscribe_callback(c, on_event, this);
        // The listing takes the first place in the queue, so events that arrive while it loads are
        // applied on top of it.
        auto& load = push(conn);
        // Without a subscription no event would come, so a refusal gives up the connection.
        load.subscribed.on_done = [this, &load] {
            if (load.subscribed.failed) conn_->broken = true;
        };
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                        PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD);
        // Subscribing before the listing means nothing that changes after the listing is missed.
        release(pa_context_subscribe(c, mask, collect_success, &load.subscribed));
        // Shared by four answers that arrive one at a time; the last one finds the others done and
        // makes the entry ready.
        auto loaded = [this, &load] {
            if (load.server.done && load.sinks.done && load.sources.done && load.cards.done) mark_ready(load);
        };
        load.server.on_done = load.sinks.on_done = load.sources.on_done = load.cards.on_done = loaded;
        release(pa_context_get_server_info(c, collect_server, &load.server));
        release(pa_context_get_sink_info_list(c, collect<pa_sink_info, SinkRecord>, &load.sinks));
        release(pa_context_get_source_info_list(c, collect<pa_source_info, SourceRecord>, &load.sources));
        release(pa_context_get_card_info_list(c, collect<pa_card_info, CardRecord>, &load.cards));
        // Setting this after the requests is early enough, as no answer is dispatched before the
        // loop below runs.
        load.apply = [this, &load] { apply_snapshot(load); };

        while (!stopping() && !conn.session.failed() && !conn.broken) conn.session.iterate(250ms);
        // handle() uses conn_, so events must stop before the pointer is cleared.
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
        conn_ = nullptr;
    }

    // Drops our reference without cancelling the request; its callback still runs. A null
    // operation, one that could not be sent, is skipped.
    static void release(pa_operation* op) {
        if (op != nullptr) pa_operation_unref(op);
    }

    Pending& push(Connection& conn) {
        conn.queue.push_back(std::make_unique<Pending>());
        return *conn.queue.back();
    }

    // Applies from the front and stops at the first entry still waiting. If sink 5 appears and
    // vanishes, the removal is ready at once but waits behind the addition; when the answer comes,
    // both run in order. The entry may be destroyed before this returns, so callers must not use
    // it afterwards.
    void mark_ready(Pending& p) {
        p.ready = true;
        auto& queue = conn_->queue;
        while (!queue.empty() && queue.front()->ready) {
            // Taken out of the queue but kept alive here, because apply reads the answers stored
            // in the entry.
            auto front = std::move(queue.front());
            queue.pop_front();
            if (front->apply) front->apply();
        }
    }

    void emit(DeviceEvent event) {
        // Logged before sending, as the event is moved away.
        logging::debug(kTarget, "tamsu-topology-watch: {}", audio_engine::debug_string(event));
        to_hub_.send(std::move(event));
    }

    // Reports a name under both keys, with the monitor suffix and without, so that sinks and mics
    // can share it.
    void emit_removed(const std::string& name) {
        emit(ev::DeviceRemoved{DeviceKey(monitor_key(name))});
        emit(ev::DeviceRemoved{DeviceKey(name)});
    }

    static void on_event(pa_context*, pa_subscription_event_type_t t, std::uint32_t index, void* userdata) {
        static_cast<PulseTopologyWatcher*>(userdata)->handle(t, index);
    }

    // Queues an entry in arrival order, then requests the current record, since an event carries
    // just a kind and an index.
    void handle(pa_subscription_event_type_t t, std::uint32_t index) {
        // Facility (what kind of object) and type (new, change, remove) are packed into one value
        // and must be masked apart.
        auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        pa_context* c = conn_->session.context();
        auto& p = push(*conn_);
        auto when_answered = [this, &p](auto& answer) { answer.on_done = [this, &p] { mark_ready(p); }; };

        if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
            // The name is looked up when the entry is applied, not now: an addition queued earlier
            // may not have reached known_ yet.
            p.apply = [this, facility, index] { apply_removal(facility, index); };
            mark_ready(p);
            return;
        }
        switch (facility) {
            case PA_SUBSCRIPTION_EVENT_SINK:
                if (type != PA_SUBSCRIPTION_EVENT_NEW) break;  // sink volume and state are of no interest
                when_answered(p.sinks);
                p.apply = [this, &p] { apply_sink_added(p.sinks); };
                release(pa_context_get_sink_info_by_index(c, index, collect<pa_sink_info, SinkRecord>, &p.sinks));
                return;
            case PA_SUBSCRIPTION_EVENT_SOURCE:
                when_answered(p.sources);
                p.apply = [this, &p] { apply_source(p.sources); };
                release(pa_context_get_source_info_by_index(c, index, collect<pa_source_info, SourceRecord>,
                                                            &p.sources));
                return;
            case PA_SUBSCRIPTION_EVENT_SERVER:
                // The new default sink's class needs a second request once its name is known.
                p.server.on_done = [this, &p, c, when_answered] {
                    // With no default sink to ask about, the entry is ready now and the output
                    // class comes out as Unknown.
                    if (p.server.failed || p.server.items.empty() || p.server.items.front().default_sink.empty()) {
                        mark_ready(p);
                        return;
                    }
                    // The entry stays unready until this second answer, so name and class are
                    // reported together.
                    when_answered(p.sinks);
                    release(pa_context_get_sink_info_by_name(c, p.server.items.front().default_sink.c_str(),
                                                             collect<pa_sink_info, SinkRecord>, &p.sinks));
                };
                p.apply = [this, &p] { apply_server(p); };
                release(pa_context_get_server_info(c, collect_server, &p.server));
                return;
            case PA_SUBSCRIPTION_EVENT_CARD:
                when_answered(p.cards);
                p.apply = [this, &p] { apply_card(p.cards); };
                release(pa_context_get_card_info_by_index(c, index, collect<pa_card_info, CardRecord>, &p.cards));
                return;
            default: break;
        }
        // Events that need no action must be marked ready too, or they would block the ones behind
        // them.
        mark_ready(p);
    }

    // An index not in known_ is ignored, as when an object vanished before its record could be
    // fetched.
    void apply_removal(unsigned facility, std::uint32_t index) {
        if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
            if (auto it = known_.sinks.find(index); it != known_.sinks.end()) {
                // Copied, because the erase destroys the stored string.
                auto name = it->second;
                known_.sinks.erase(it);
                emit_removed(name);
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            if (auto it = known_.sources.find(index); it != known_.sources.end()) {
                auto source = it->second;
                known_.sources.erase(it);
                // A monitor goes with its sink, whose removal is reported already.
                if (!source.is_monitor) emit_removed(source.name);
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_CARD) {
            // Removing a card sends no event; a later card with the same index counts as newly
            // seen.
            known_.cards.erase(index);
        }
    }

    void apply_sink_added(const Collected<SinkRecord>& answer) {
        if (answer.items.empty()) return;  // gone again before we asked
        const auto& sink = answer.items.front();
        known_.sinks[sink.index] = sink.name;
        // A sink is offered for recording through its monitor, hence the monitor key and kind.
        emit(ev::DeviceAdded{DeviceKey(monitor_key(sink.name)), SourceKind::Monitor});
    }

    // A loaded source is announced with a "change" before its "new" event: whichever comes first is its
    // arrival, the other finds it known.
    void apply_source(const Collected<SourceRecord>& answer) {
        if (answer.items.empty()) return;
        const auto& s = answer.items.front();
        KnownSource next{s.name, s.is_monitor, level_of(s.volume), s.muted};
        auto it = known_.sources.find(s.index);
        bool known = it != known_.sources.end();
        // Copied before the slot is overwritten, so old and new can be compared below.
        KnownSource previous = known ? it->second : KnownSource{};
        // Monitors are stored as well, since apply_removal() needs the flag to tell them from
        // mics.
        known_.sources[s.index] = next;
        if (s.is_monitor) return;
        // First sight adds the mic. After that, a source known at level 0.5 and unmuted sends
        // nothing for the same values, but VolumeChanged with 0.5 and true once it is muted.
        if (!known) {
            emit(ev::DeviceAdded{DeviceKey(s.name), SourceKind::Mic});
        } else if (previous.level != next.level || previous.muted != next.muted) {
            // Change events also come for state and port changes; only a new level or mute state counts.
            emit(ev::VolumeChanged{DeviceKey(s.name), next.level, next.muted});
        }
    }

    OutputClass class_of(const Collected<SinkRecord>& sink) {
        // No record, because the sink is gone or was not asked for, gives Unknown.
        return sink.items.empty() ? OutputClass::Unknown : classify_output(sink.items.front().traits);
    }

    // Server events also come for other settings, so each default is compared with the last one
    // reported. The output is keyed by its sink's monitor, the source that records it.
    void apply_defaults(const ServerRecord& server, OutputClass output_class) {
        if (server.default_source != known_.default_source) {
            known_.default_source = server.default_source;
            emit(ev::DefaultInputChanged{optional_key(server.default_source)});
        }
        if (server.default_sink != known_.default_sink) {
            known_.default_sink = server.default_sink;
            emit(ev::DefaultOutputChanged{optional_key(server.default_sink, audio_engine::kMonitorSuffix), output_class});
        }
    }

    void apply_server(const Pending& p) {
        // Without a server record the last known defaults stand.
        if (p.server.items.empty()) return;
        apply_defaults(p.server.items.front(), class_of(p.sinks));
    }

    void apply_card(const Collected<CardRecord>& answer) {
        if (answer.items.empty()) return;
        const auto& card = answer.items.front();
        auto it = known_.cards.find(card.index);
        // A card seen for the first time is recorded silently; an event needs an earlier profile
        // to differ from.
        bool changed = it != known_.cards.end() && it->second.active_profile != card.active_profile;
        known_.cards[card.index] = card;
        if (changed) emit(ev::ProfileChanged{card.name});
    }

    // The first listing of a connection. After a reconnect, what changed while the server was away is
    // reported as if it had happened now.
    void apply_snapshot(const Pending& load) {
        // A partial listing would make existing devices look removed, so known_ is left alone and
        // the connection is given up.
        if (load.server.failed || load.sinks.failed || load.sources.failed || load.cards.failed) {
            conn_->broken = true;
            return;
        }
        Known next;
        next.loaded = true;
        for (const auto& s : load.sinks.items) next.sinks[s.index] = s.name;
        for (const auto& s : load.sources.items) next.sources[s.index] = {s.name, s.is_monitor, level_of(s.volume), s.muted};
        for (const auto& c : load.cards.items) next.cards[c.index] = c;
        const ServerRecord server = load.server.items.empty() ? ServerRecord{} : load.server.items.front();

        // On the first listing the devices and defaults found are taken as given, without events.
        if (!known_.loaded) {
            next.default_sink = server.default_sink;
            next.default_source = server.default_source;
            known_ = std::move(next);
            return;
        }
        // Names are compared, not indexes, since a restarted server may number things anew:
        // "speakers" at 0 before and 4 after is the same sink and sends nothing.
        auto sink_names = [](const Known& k) {
            std::set<std::string> out;
            for (const auto& [i, name] : k.sinks) out.insert(name);
            return out;
        };
        auto mic_names = [](const Known& k) {
            std::set<std::string> out;
            for (const auto& [i, s] : k.sources)
                if (!s.is_monitor) out.insert(s.name);
            return out;
        };
        // All four sets must be built before known_ is replaced below.
        auto old_sinks = sink_names(known_), new_sinks = sink_names(next);
        auto old_mics = mic_names(known_), new_mics = mic_names(next);
        // The old defaults are carried over so that apply_defaults() can see the difference: known
        // "speakers" against a server that now says "headset" reports the change.
        next.default_sink = known_.default_sink;
        next.default_source = known_.default_source;
        known_ = std::move(next);
        // Removals go out first, then additions, then defaults, so a new default is announced
        // after the device it names.
        for (const auto& name : old_sinks)
            if (!new_sinks.contains(name)) emit_removed(name);
        for (const auto& name : old_mics)
            if (!new_mics.contains(name)) emit_removed(name);
        for (const auto& name : new_sinks)
            if (!old_sinks.contains(name)) emit(ev::DeviceAdded{DeviceKey(monitor_key(name)), SourceKind::Monitor});
        for (const auto& name : new_mics)
            if (!old_mics.contains(name)) emit(ev::DeviceAdded{DeviceKey(name), SourceKind::Mic});
        // The listing already holds the default sink's record, so its class needs no further
        // request. If no name matches, the class is Unknown.
        Collected<SinkRecord> default_sink;
        for (const auto& s : load.sinks.items)
            if (s.name == server.default_sink) default_sink.items.push_back(s);
        apply_defaults(server, class_of(default_sink));
    }

    PulseOptions options_;
    audio_engine::DeviceEventSender to_hub_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_; once set it stays set.
    bool stop_ = false;
    PulseSession* session_ = nullptr;  // for waking the loop from another thread; guarded by mutex_
    Connection* conn_ = nullptr;       // the watcher thread's current connection
    // Used by the watcher thread alone, and kept across connections.
    Known known_;
};

}  // namespace

audio_engine::EngineResult<std::unique_ptr<audio_engine::TopologyWatcher>> start_pulse_topology_watcher(
    PulseOptions options, audio_engine::DeviceEventSender to_hub) {
    // On the heap, so that the address the thread holds stays valid when ownership passes to the
    // caller.
    auto watcher = std::make_unique<PulseTopologyWatcher>(std::move(options), std::move(to_hub));
    // std::thread throws when the system cannot create a thread; that becomes an error result, and
    // the watcher is destroyed without a join.
    try {
        watcher->start();
    } catch (const std::system_error& e) {
        return std::unexpected(audio_engine::AudioEngineError::io(
            fmt::format("spawn topology watcher thread: {}", e.what()), e.code()));
    }
    return watcher;
}

}  // namespace platform_linux
