/*
 * Fans device events from one backend watcher out to many subscribers. The watcher sends into a
 * channel, the hub thread receives from it and passes each event to the senders in a shared list,
 * and a Subscription removes its own entry from that list when released. The list's mutex guards
 * the entries against the hub thread, subscribers and counting callers.
 */
#include "audio_engine/topology.hpp"

#include <algorithm>
#include <system_error>

#include "audio_engine/thread_name.hpp"
#include "logging/log.hpp"

namespace audio_engine::topology {
namespace {

constexpr std::string_view kTarget = "audio_engine::topology";

void remove_entry(SubscriberList& list, std::uint64_t id) {
    std::lock_guard lock(list.mutex);
    std::erase_if(list.entries, [id](const auto& e) { return e.first == id; });
}

}  // namespace

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The subscription held so far must leave its list before list_ and id_ are overwritten,
        // or its entry could no longer be found.
        release();
        list_ = std::move(other.list_);
        id_ = other.id_;
    }
    return *this;
}

void Subscription::release() {
    if (!list_) return;
    remove_entry(*list_, id_);
    list_.reset();
}

TopologyHub::TopologyHub(std::unique_ptr<TopologyWatcher> watcher, std::shared_ptr<SubscriberList> list,
                         std::thread hub_thread)
    : watcher_(std::move(watcher)), list_(std::move(list)), hub_thread_(std::move(hub_thread)) {}

TopologyHub::~TopologyHub() {
    // The watcher has to go first: the hub thread's loop ends when the event channel closes, and
    // joining before that would block.
    watcher_.reset();
    if (hub_thread_.joinable()) hub_thread_.join();
}

Subscription TopologyHub::subscribe(DeviceEventSender tx) {
    // Ids come from a counter and are not reused, so removing an id twice cannot hit another
    // subscriber.
    std::uint64_t id = next_id_.fetch_add(1);
    {
        std::lock_guard lock(list_->mutex);
        list_->entries.emplace_back(id, std::move(tx));
    }
    return Subscription(list_, id);
}

void TopologyHub::unsubscribe(std::uint64_t id) { remove_entry(*list_, id); }

std::size_t TopologyHub::subscriber_count() const {
    std::lock_guard lock(list_->mutex);
    return list_->entries.size();
}

void hub_thread_main(DeviceEventReceiver events, std::shared_ptr<SubscriberList> list) {
    name_current_thread("tamsu-topo-hub");
    logging::debug(kTarget, "tamsu-topology-hub started");
    while (auto event = events.recv()) {
        std::lock_guard lock(list->mutex);
        // A failed send means the subscriber is gone, so delivering an event also prunes dead
        // entries.
        std::erase_if(list->entries, [&](const auto& entry) { return !entry.second.send(*event); });
    }
    logging::debug(kTarget, "tamsu-topology-hub ended: the watcher is gone");
}

EngineResult<std::unique_ptr<TopologyHub>> start_topology_hub(CaptureBackend& backend) {
    auto [tx, rx] = channel<DeviceEvent>();
    auto watcher = backend.spawn_topology_watcher(std::move(tx));
    if (!watcher) return std::unexpected(watcher.error());
    auto list = std::make_shared<SubscriberList>();
    std::thread hub_thread;
    try {
        hub_thread = std::thread(hub_thread_main, std::move(rx), list);
    } catch (const std::system_error& e) {
        // Returning here destroys the local watcher, so none is left running without a hub.
        return std::unexpected(AudioEngineError::io(fmt::format("spawn topology hub thread: {}", e.what()), e.code()));
    }
    return std::make_unique<TopologyHub>(std::move(*watcher), std::move(list), std::move(hub_thread));
}

}  // namespace audio_engine::topology
