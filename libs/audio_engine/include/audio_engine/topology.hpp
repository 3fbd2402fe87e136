#pragma once
// The device topology hub: one per process. The platform's watcher feeds it device events, and its thread
// fans each event out to every subscriber, in subscription order.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "audio_engine/capture_backend.hpp"
#include "audio_engine/device_event.hpp"

namespace audio_engine::topology {

// The subscribers, shared by the hub, its thread and every Subscription.
struct SubscriberList {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, DeviceEventSender>> entries;
};

// Releasing a subscription unsubscribes at once.
class Subscription {
public:
    Subscription(std::shared_ptr<SubscriberList> list, std::uint64_t id) : list_(std::move(list)), id_(id) {}
    Subscription(Subscription&& other) noexcept : list_(std::move(other.list_)), id_(other.id_) {}
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { release(); }

    std::uint64_t id() const { return id_; }
    void release();

private:
    std::shared_ptr<SubscriberList> list_;
    std::uint64_t id_;
};

class TopologyHub {
public:
    TopologyHub(std::unique_ptr<TopologyWatcher> watcher, std::shared_ptr<SubscriberList> list, std::thread hub_thread);
    // Stops the watcher; its sender goes with it, so the hub thread ends and is joined.
    ~TopologyHub();
    TopologyHub(const TopologyHub&) = delete;
    TopologyHub& operator=(const TopologyHub&) = delete;

    // From now on every event reaching the hub is sent to `tx` as a copy. Ids are 0, 1, 2, ... and never reused.
    Subscription subscribe(DeviceEventSender tx);
    void unsubscribe(std::uint64_t id);
    std::size_t subscriber_count() const;

private:
    std::unique_ptr<TopologyWatcher> watcher_;
    std::shared_ptr<SubscriberList> list_;
    std::thread hub_thread_;
    std::atomic<std::uint64_t> next_id_{0};
};

// Starts the backend's watcher and the hub thread "tamsu-topology-hub".
EngineResult<std::unique_ptr<TopologyHub>> start_topology_hub(CaptureBackend& backend);

// The hub thread's body: until every sender of `events` is gone, sends each event to every subscriber and
// drops subscribers whose receiving end has gone.
void hub_thread_main(DeviceEventReceiver events, std::shared_ptr<SubscriberList> list);

}  // namespace audio_engine::topology
