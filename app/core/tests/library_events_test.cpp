/*
 * Checks how a library change is announced, from the JSON payload to its delivery over the event
 * bus. emit_library_changed serves the page sink first and then the listeners of that event, and a
 * failure in either ends as one warning in the log instead of reaching the caller. The listing
 * cache generation moves on even when delivery fails. The last tests use the bus alone and cover
 * removing a listener from inside its own callback and while another thread is still running it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

#include "app_core/sessions/listing_cache.hpp"
#include "app_core/events.hpp"
#include "app_core/library_events.hpp"
#include "support/log_capture.hpp"
#include "support/recording_sink.hpp"

using namespace app_core::library_events;
using app_core::events::EventBus;
using app_core_test::LogCapture;
using app_core_test::RecordingSink;

namespace {

struct Bus {
    EventBus bus;
    // Shared with the bus, so a test can set a failure or read the recorded events while the bus
    // uses the same sink.
    std::shared_ptr<RecordingSink> pages = std::make_shared<RecordingSink>();
    Bus() { bus.set_page_sink(pages); }
};

TEST(LibraryEvents, PayloadIsCompactWithKindThenSessionId) {
    struct Case {
        LibraryChangeKind kind;
        std::string id;
        std::string payload;
    };
    // Payloads are compared as exact text, so key order and spacing count. In the last case the
    // raw string holds the escapes literally: a quote, a backslash and a newline in the id each
    // become a two-character escape.
    const Case cases[] = {
        {LibraryChangeKind::Deleted, "2024-05-01_10-00-00", R"({"kind":"deleted","session_id":"2024-05-01_10-00-00"})"},
        {LibraryChangeKind::Added, "a", R"({"kind":"added","session_id":"a"})"},
        {LibraryChangeKind::Updated, "a", R"({"kind":"updated","session_id":"a"})"},
        {LibraryChangeKind::Finalized, "a", R"({"kind":"finalized","session_id":"a"})"},
        {LibraryChangeKind::Updated, "we\"ird\\id\n", R"({"kind":"updated","session_id":"we\"ird\\id\n"})"},
    };
    for (const auto& c : cases) {
        const auto payload = library_changed_payload(c.kind, c.id);
        EXPECT_EQ(payload, c.payload);
        EXPECT_EQ(nlohmann::json::parse(payload).at("session_id"), c.id);
    }
}

TEST(LibraryEvents, ReachesPagesThenListenersOfThatEventOnly) {
    Bus b;
    std::vector<std::string> order;
    b.bus.listen(std::string(LIBRARY_CHANGED), [&](std::string_view p) {
        order.push_back("listener");
        // Checked inside the callback because after the emit both deliveries are done and their
        // order would no longer show.
        EXPECT_EQ(b.pages->events().size(), 1u);  // pages were served first
        EXPECT_EQ(p, R"({"kind":"finalized","session_id":"s1"})");
    });
    b.bus.listen("workflow:run", [&](std::string_view) { order.push_back("other"); });

    emit_library_changed(b.bus, LibraryChangeKind::Finalized, "s1");

    ASSERT_EQ(b.pages->events().size(), 1u);
    EXPECT_EQ(b.pages->events()[0].first, "library:changed");
    EXPECT_EQ(order, std::vector<std::string>{"listener"});
}

TEST(LibraryEvents, FailedDeliveryIsLoggedAndTheCacheIsStillDropped) {
    Bus b;
    b.pages->failure = "window closed";
    bool listener_ran = false;
    b.bus.listen(std::string(LIBRARY_CHANGED), [&](std::string_view) { listener_ran = true; });
    LogCapture log;
    // Read before the emit, since only a change in the number shows that the cached listing was
    // dropped.
    const auto before = app_core::sessions::listing_generation();

    emit_library_changed(b.bus, LibraryChangeKind::Deleted, "s2");

    EXPECT_NE(app_core::sessions::listing_generation(), before);
    EXPECT_TRUE(listener_ran);  // one failing window does not starve the listeners
    // The log line spells the kind as Deleted, while the payload uses lower case.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN app_core::library_events emit library:changed (Deleted, s2): window closed"});
}

TEST(LibraryEvents, ThrowingListenerCountsAsFailedDelivery) {
    Bus b;
    b.bus.listen(std::string(LIBRARY_CHANGED), [](std::string_view) { throw std::runtime_error("queue full"); });
    LogCapture log;
    emit_library_changed(b.bus, LibraryChangeKind::Updated, "s3");
    // Asserted, not expected, because the next line indexes the first entry.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "WARN app_core::library_events emit library:changed (Updated, s3): listener failed: queue full");
}

TEST(EventBus, UnlistenStopsDeliveryAndListenersMayUnlistenThemselves) {
    EventBus bus;
    int calls = 0;
    // Declared before listen because the callback captures it by reference and reads it only when
    // called, after the assignment.
    app_core::events::ListenerId id = 0;
    id = bus.listen("x", [&](std::string_view) {
        ++calls;
        // Here unlisten must not wait for the running callback to finish, as it would be waiting
        // for itself.
        bus.unlisten(id);
    });
    EXPECT_TRUE(bus.emit("x", "{}"));
    EXPECT_TRUE(bus.emit("x", "{}"));
    EXPECT_EQ(calls, 1);
}

// A listener refers to its frame: once unlisten returns, an emit on another thread is no longer inside it.
TEST(EventBus, UnlistenWaitsForAnEmitStillInsideTheListener) {
    EventBus bus;
    // entered proves that the emitter is inside the callback before unlisten starts, and release
    // keeps it there.
    std::latch entered(1), release(1);
    std::atomic<bool> ended = false;
    const auto id = bus.listen("x", [&](std::string_view) {
        entered.count_down();
        release.wait();
        ended = true;
    });
    std::thread emitter([&] { EXPECT_TRUE(bus.emit("x", "{}")); });
    entered.wait();
    // unlisten blocks this thread until the callback ends, so another thread has to open the latch
    // or neither could go on.
    std::thread releaser([&] { release.count_down(); });
    bus.unlisten(id);
    // Must come before the joins: once emitter is joined the flag is set anyway, and the check
    // would prove nothing about unlisten.
    EXPECT_TRUE(ended);
    emitter.join();
    releaser.join();
}

}  // namespace
