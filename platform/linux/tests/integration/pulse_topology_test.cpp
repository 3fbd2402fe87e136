/*
 * Drives the topology hub with real device changes and checks the events it sends. SetUp starts
 * the hub on the fixture's back end, subscribes a channel to it and waits until a probe sink shows
 * that the watcher is live. Each test then changes something through the harness and reads the
 * shared channel with collect_until or drain. Both take events off the channel for good, so the
 * order of waits in a test has to follow the order in which events are expected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "audio_engine/topology.hpp"
#include "support/pulse_fixture.hpp"

namespace platform_linux::testing {
namespace {

using namespace std::chrono_literals;
using audio_engine::DeviceEvent;
using audio_engine::DeviceKey;
using audio_engine::OutputClass;
using audio_engine::SourceKind;
namespace ev = audio_engine::device_event;

// Limit for one ordinary change to be reported. The restart test uses 10 s instead, because the
// watcher has to reconnect first.
constexpr auto kEventWait = 500ms;

class PulseTopology : public PulseFixture {
protected:
    void SetUp() override {
        PulseFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the code below would use a harness that was never set.
        if (HasFatalFailure()) return;
        // A configured default sink, so that later sinks do not change the default behind the test's back.
        load_sink("base", "Base");
        ASSERT_TRUE(harness->set_default_sink("base"));
        auto hub = audio_engine::topology::start_topology_hub(*backend);
        ASSERT_TRUE(hub) << hub.error().display();
        // The local variable hides the member of the same name, hence the explicit this.
        this->hub = std::move(*hub);
        auto [tx, rx] = audio_engine::channel<DeviceEvent>();
        subscription.emplace(this->hub->subscribe(std::move(tx)));
        events = std::move(rx);
        await_watcher();
    }

    // The watcher reports only what changes after its first listing: load probe sinks until one is reported.
    void await_watcher() {
        // At most 20 probes with 250 ms each, so about 5 s of waiting before giving up. Each probe
        // has its own name, so a late event for an earlier one cannot be taken for the current
        // one.
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::string name = "probe" + std::to_string(attempt);
            auto module = harness->load_null_sink(name, "Probe");
            ASSERT_TRUE(module) << module.error();
            auto seen = collect_until(added(name + ".monitor", SourceKind::Monitor), 250ms);
            ASSERT_TRUE(harness->unload_module(*module));
            if (seen) {
                // The sink's own key is the last removal event, after that of its monitor. Waiting
                // for it keeps the removal of this probe out of the test's events.
                ASSERT_TRUE(collect_until(ev::DeviceRemoved{DeviceKey(name)}, 2s)) << "probe removal";
                return;
            }
        }
        FAIL() << "the watcher never reported a probe sink";
    }

    static DeviceEvent added(const std::string& key, SourceKind kind) { return ev::DeviceAdded{DeviceKey(key), kind}; }

    // Events received until `last` arrives (included), or nothing when it does not arrive in time.
    std::optional<std::vector<DeviceEvent>> collect_until(const std::function<bool(const DeviceEvent&)>& is_last,
                                                          std::chrono::milliseconds wait) {
        std::vector<DeviceEvent> seen;
        // The deadline covers the whole call and is not renewed by each event, so a stream of
        // unrelated events cannot prolong the wait. With a 500 ms wait and an event after 200 ms,
        // about 300 ms remain for the next one.
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (auto e = events.recv_for(deadline - std::chrono::steady_clock::now())) {
            seen.push_back(*e);
            if (is_last(*e)) return seen;
        }
        // Events read before the timeout are dropped here; a later call will not see them.
        return std::nullopt;
    }
    std::optional<std::vector<DeviceEvent>> collect_until(const DeviceEvent& last, std::chrono::milliseconds wait) {
        // Equality compares the whole event, so a DeviceAdded with the right key but another kind
        // does not match. Capturing by reference is fine because the predicate is used only during
        // this call.
        return collect_until([&](const DeviceEvent& e) { return e == last; }, wait);
    }

    // The returned predicate copies the pointer and not the text, so key must outlive it; the
    // tests pass string literals. The level is compared with a tolerance because the server stores
    // volumes as integers, so 30% need not come back as exactly 0.3.
    static std::function<bool(const DeviceEvent&)> volume_of(const char* key, float level, bool muted) {
        return [=](const DeviceEvent& e) {
            const auto* v = std::get_if<ev::VolumeChanged>(&e);
            return v != nullptr && v->key.value == key && std::abs(v->volume - level) < 0.001f && v->muted == muted;
        };
    }

    // Everything that arrives within the wait.
    std::vector<DeviceEvent> drain(std::chrono::milliseconds wait) {
        // Reads on after a match, so that a second, unwanted event has time to show up, and leaves
        // the channel empty for the next step.
        std::vector<DeviceEvent> seen;
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (auto e = events.recv_for(deadline - std::chrono::steady_clock::now())) seen.push_back(*e);
        return seen;
    }

    template <typename Variant>
    static std::vector<Variant> only(const std::vector<DeviceEvent>& list) {
        // Keeps the order of arrival, which the removal test relies on.
        std::vector<Variant> out;
        for (const auto& e : list)
            if (const auto* v = std::get_if<Variant>(&e)) out.push_back(*v);
        return out;
    }

    // Members are destroyed in reverse order: the receiver, the subscription, then the hub. The
    // back end and the harness belong to the base class and go after all of them.
    std::unique_ptr<audio_engine::topology::TopologyHub> hub;
    std::optional<audio_engine::topology::Subscription> subscription;
    audio_engine::DeviceEventReceiver events;
};

TEST_F(PulseTopology, ASinkArrivesAsOneMonitorAndLeavesWithTwoRemovalsInOrder) {
    auto module = harness->load_null_sink("desk", "Desk");
    ASSERT_TRUE(module);
    auto arrived = collect_until(added("desk.monitor", SourceKind::Monitor), kEventWait);
    ASSERT_TRUE(arrived);
    auto later = drain(100ms);
    // Joins the events up to the match with those of the next 100 ms, so that an extra arrival on
    // either side of the match is counted.
    arrived->insert(arrived->end(), later.begin(), later.end());
    EXPECT_EQ(only<ev::DeviceAdded>(*arrived).size(), 1u);  // its monitor source is no microphone

    ASSERT_TRUE(harness->unload_module(*module));
    // Waiting for the bare sink key also tests the order: if it came before "desk.monitor",
    // collection would stop early and only one removal would be found.
    auto removed = collect_until(ev::DeviceRemoved{DeviceKey("desk")}, kEventWait);
    ASSERT_TRUE(removed);
    auto removals = only<ev::DeviceRemoved>(*removed);
    ASSERT_EQ(removals.size(), 2u);
    EXPECT_EQ(removals[0].key.value, "desk.monitor");
    EXPECT_EQ(removals[1].key.value, "desk");
}

TEST_F(PulseTopology, AVirtualMicArrivesOnceAsAMic) {
    auto mic = load_mic("vmic", "Virtual Mic");
    auto seen = collect_until(added("vmic", SourceKind::Mic), kEventWait);
    ASSERT_TRUE(seen);
    // The server announces a loaded source with a change before its new event: still one arrival.
    auto later = drain(300ms);
    seen->insert(seen->end(), later.begin(), later.end());
    // Counts only arrivals of kind Mic, since the feed sink behind the virtual microphone brings a
    // monitor of its own.
    std::size_t arrivals = 0;
    for (const auto& a : only<ev::DeviceAdded>(*seen))
        if (a.kind == SourceKind::Mic) {
            EXPECT_FALSE(a.key.value.ends_with(".monitor")) << a.key.value;
            if (a.key.value == "vmic") ++arrivals;
        }
    EXPECT_EQ(arrivals, 1u);

    ASSERT_TRUE(harness->unload_virtual_mic(mic));
    EXPECT_TRUE(collect_until(ev::DeviceRemoved{DeviceKey("vmic")}, kEventWait));
}

TEST_F(PulseTopology, VolumeAndMuteChangesOfAMicAreReported) {
    load_mic("vmic", "Virtual Mic");
    ASSERT_TRUE(collect_until(added("vmic", SourceKind::Mic), kEventWait));
    // The feeder starting up changes the source's state, which is no volume change.
    EXPECT_TRUE(only<ev::VolumeChanged>(drain(300ms)).empty());

    ASSERT_TRUE(harness->pactl({"set-source-volume", "vmic", "30%"}));
    ASSERT_TRUE(collect_until(volume_of("vmic", 0.3f, false), kEventWait)) << "no VolumeChanged at 0.3";

    // Muting leaves the level alone, so the event must still carry 0.3 along with the muted flag.
    ASSERT_TRUE(harness->pactl({"set-source-mute", "vmic", "1"}));
    EXPECT_TRUE(collect_until(volume_of("vmic", 0.3f, true), kEventWait)) << "no VolumeChanged muted";
}

TEST_F(PulseTopology, DefaultChangesCarryTheNewKeyAndTheOutputClass) {
    load_sink("earbuds", "Earbuds", "device.bus=bluetooth");
    load_sink("desk", "Desk");
    // Waiting for the sink loaded last also takes the events of the first one off the channel.
    ASSERT_TRUE(collect_until(added("desk.monitor", SourceKind::Monitor), kEventWait));

    // The sink is chosen by its bare name, but the event carries the key of its monitor, which is
    // the source that can be captured.
    ASSERT_TRUE(harness->set_default_sink("earbuds"));
    EXPECT_TRUE(
        collect_until(ev::DefaultOutputChanged{DeviceKey("earbuds.monitor"), OutputClass::Headphone}, kEventWait));
    ASSERT_TRUE(harness->set_default_sink("desk"));
    EXPECT_TRUE(collect_until(ev::DefaultOutputChanged{DeviceKey("desk.monitor"), OutputClass::Unknown}, kEventWait));

    load_mic("vmic", "Virtual Mic");
    ASSERT_TRUE(harness->set_default_source("vmic"));
    EXPECT_TRUE(collect_until(ev::DefaultInputChanged{DeviceKey("vmic")}, kEventWait));
}

TEST_F(PulseTopology, AfterTheServerRestartsTheWatcherReconnectsAndReportsWhatChanged) {
    load_mic("vmic", "Virtual Mic");
    ASSERT_TRUE(collect_until(added("vmic", SourceKind::Mic), kEventWait));

    auto restarted = harness->restart();
    ASSERT_TRUE(restarted) << restarted.error();
    // Everything of the old server is gone: its microphone and its sinks, reported once the watcher is back.
    EXPECT_TRUE(collect_until(ev::DeviceRemoved{DeviceKey("vmic")}, 10s));

    // A sink loaded after the reconnect shows that the watcher receives new changes again and did
    // not merely list the devices once.
    load_sink("fresh", "Fresh");
    EXPECT_TRUE(collect_until(added("fresh.monitor", SourceKind::Monitor), 10s));
}

}  // namespace
}  // namespace platform_linux::testing
