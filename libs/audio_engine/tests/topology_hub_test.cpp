/*
 * Runs the topology hub against the fake backend: events are emitted there, cross the hub's thread
 * and arrive in the channels of the subscribers. Covered are the order of delivery, subscriber
 * ids, the end of a subscription from either side, and a watcher that stops or cannot start.
 * Because delivery happens on another thread, a test first waits for an event to arrive before it
 * looks at state the hub changes while handling it.
 */
#include "audio_engine/topology.hpp"

#include <gtest/gtest.h>

#include "support/fake_backend.hpp"

namespace audio_engine::topology {
namespace {

using namespace std::chrono_literals;
using audio_engine::testing::FakeBackend;
namespace ev = device_event;
// How long an event the hub must pass on may take to arrive: a hang guard, which a sanitizer pass on a
// busy machine must not reach.
constexpr auto kArrives = 60s;

DeviceEvent added(const char* key) { return ev::DeviceAdded{DeviceKey(key), SourceKind::Mic}; }

class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = start_topology_hub(backend);
        ASSERT_TRUE(started) << started.error().display();
        hub = std::move(*started);
    }
    // Declared before `hub` so that it is destroyed after it: the watcher calls back into the
    // backend from its destructor.
    FakeBackend backend;
    std::unique_ptr<TopologyHub> hub;
};

TEST_F(HubTest, EverySubscriberGetsEveryEventInOrder) {
    auto [tx1, rx1] = channel<DeviceEvent>();
    auto [tx2, rx2] = channel<DeviceEvent>();
    auto s1 = hub->subscribe(tx1);
    auto s2 = hub->subscribe(tx2);
    backend.emit(added("a"));
    backend.emit(ev::DeviceRemoved{DeviceKey("a")});
    // Both events are already sent when the first channel is read, so each receiver must have its
    // own queued copy of them, in order.
    for (auto* rx : {&rx1, &rx2}) {
        EXPECT_EQ(rx->recv_for(kArrives), added("a"));
        EXPECT_EQ(rx->recv_for(kArrives), DeviceEvent(ev::DeviceRemoved{DeviceKey("a")}));
    }
}

TEST_F(HubTest, SubscriberIdsCountUpAndAreNeverReused) {
    auto [tx, rx] = channel<DeviceEvent>();
    auto s0 = hub->subscribe(tx);
    auto s1 = hub->subscribe(tx);
    s0.release();
    // Releasing id 0 does not free the number: the next subscriber gets 2. A released subscription
    // still reports its id.
    auto s2 = hub->subscribe(tx);
    EXPECT_EQ(s0.id(), 0u);
    EXPECT_EQ(s1.id(), 1u);
    EXPECT_EQ(s2.id(), 2u);
}

TEST_F(HubTest, ALaterSubscriberSeesOnlyLaterEvents) {
    auto [probe_tx, probe_rx] = channel<DeviceEvent>();
    auto probe = hub->subscribe(probe_tx);
    backend.emit(added("early"));
    ASSERT_EQ(probe_rx.recv_for(kArrives), added("early"));  // the hub has handled it

    auto [tx, rx] = channel<DeviceEvent>();
    auto s = hub->subscribe(tx);
    backend.emit(added("late"));
    EXPECT_EQ(rx.recv_for(kArrives), added("late"));
    // A replayed "early" would have come first in the check above; this one rules out anything
    // after "late".
    EXPECT_FALSE(rx.try_recv());
}

TEST_F(HubTest, ReleasingASubscriptionClosesItsChannelAtOnce) {
    auto [tx, rx] = channel<DeviceEvent>();
    // The sender is moved in, leaving no copy in the test. With a copy still alive, the channel
    // would stay open after the release.
    auto s = hub->subscribe(std::move(tx));
    s.release();
    EXPECT_TRUE(rx.is_closed());
}

TEST_F(HubTest, ASubscriberWhoseReceiverIsGoneIsDroppedAtTheNextEvent) {
    auto [tx, rx] = channel<DeviceEvent>();
    auto [keep_tx, keep_rx] = channel<DeviceEvent>();
    auto gone = hub->subscribe(tx);
    auto kept = hub->subscribe(keep_tx);
    { auto dropped = std::move(rx); }
    // Losing the receiver is not noticed by itself; the count drops only once an event is sent.
    EXPECT_EQ(hub->subscriber_count(), 2u);
    backend.emit(added("x"));
    // Waiting for the kept subscriber's event makes sure the hub has begun handling it before the
    // count is read again.
    ASSERT_EQ(keep_rx.recv_for(kArrives), added("x"));
    EXPECT_EQ(hub->subscriber_count(), 1u);
}

TEST(Hub, WhenTheWatcherEndsTheHubThreadEndsAndSubscribingStillWorks) {
    FakeBackend backend;
    auto hub = start_topology_hub(backend);
    ASSERT_TRUE(hub);
    // Ends the watcher before anyone subscribes, so the later subscribe meets a hub with no event
    // source left.
    backend.end();
    auto [tx, rx] = channel<DeviceEvent>();
    auto s = (*hub)->subscribe(tx);
    // Nothing can arrive, so a short wait is enough, unlike the long one used for expected events.
    EXPECT_FALSE(rx.recv_for(100ms));
}

TEST(Hub, AWatcherThatCannotStartFailsTheStart) {
    FakeBackend backend;
    backend.watcher_failure = AudioEngineError::pipewire("no server");
    auto hub = start_topology_hub(backend);
    ASSERT_FALSE(hub);
    // The backend's own error comes through, with the prefix for its kind added by display().
    EXPECT_EQ(hub.error().display(), "PipeWire: no server");
}

}  // namespace
}  // namespace audio_engine::topology
