/*
 * Checks what the back end reports when asked directly: its source list, the class of the default
 * output and the default input. The fixture tests load devices into a private server and compare
 * the answers with the names they chose. The two tests without the fixture build their own back
 * end, one with no socket to connect to and one with a socket that stays mute, to pin down the
 * error texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/pulse_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace platform_linux::testing {
namespace {

using audio_engine::OutputClass;
using audio_engine::SourceInfo;

// The result points into the caller's list, so it is valid only while that vector lives unchanged.
// Null means no source has the key.
const SourceInfo* find(const std::vector<SourceInfo>& list, std::string_view key) {
    auto it = std::ranges::find_if(list, [&](const SourceInfo& s) { return s.key.value == key; });
    return it == list.end() ? nullptr : &*it;
}

using PulseSources = PulseFixture;

TEST_F(PulseSources, ListsMicsThenOneMonitorPerSinkThenTheLoopbackPseudoSource) {
    load_sink("desk", "Desk speakers");
    load_mic("vmic", "Virtual Mic");

    auto list = backend->list_sources();
    ASSERT_TRUE(list) << list.error().display();

    const auto* mic = find(*list, "vmic");
    ASSERT_NE(mic, nullptr);
    EXPECT_FALSE(mic->is_monitor);
    EXPECT_FALSE(mic->is_loopback);
    EXPECT_EQ(mic->node_name, "vmic");
    EXPECT_EQ(mic->description, "Virtual Mic");
    EXPECT_EQ(mic->id, audio_engine::source_id_hash("vmic"));

    const auto* desk = find(*list, "desk.monitor");
    ASSERT_NE(desk, nullptr);
    EXPECT_TRUE(desk->is_monitor && desk->is_loopback);
    // A monitor's id is the hash of the sink name, although its key carries the ".monitor" suffix.
    // Hashing "desk.monitor" would not give the id listed here.
    EXPECT_EQ(desk->id, audio_engine::source_id_hash("desk"));
    EXPECT_EQ(desk->description, "Monitor of Desk speakers");
    EXPECT_EQ(desk->sample_rate, 44100u);  // the server's default format
    EXPECT_EQ(desk->channels, 2);
    // Loading the virtual microphone also creates a feed sink, whose monitor is listed like that
    // of another sink.
    EXPECT_NE(find(*list, "vmic_feed.monitor"), nullptr);

    // Microphones first, never a monitor among them; the pseudo-source last.
    auto first_monitor = std::ranges::find_if(*list, [](const SourceInfo& s) { return s.is_monitor; });
    // The first monitor splits the list in two: no key before it may end in ".monitor", and from
    // it to the end each entry must be a monitor. The pseudo-source passes the second check
    // because it is flagged as a monitor too.
    EXPECT_TRUE(std::all_of(list->begin(), first_monitor, [](const SourceInfo& s) { return !s.key.value.ends_with(".monitor"); }));
    EXPECT_TRUE(std::all_of(first_monitor, list->end(), [](const SourceInfo& s) { return s.is_monitor; }));
    EXPECT_EQ(list->back(), audio_engine::loopback_source());
    EXPECT_EQ(std::ranges::count(*list, audio_engine::loopback_source()), 1);
}

TEST_F(PulseSources, AServerWithoutDevicesListsOnlyThePseudoSource) {
    auto list = backend->list_sources();
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().key.value, "wasapi-loopback");
}

TEST_F(PulseSources, DefaultOutputClassFollowsTheDefaultSink) {
    load_sink("plain", "Plain");
    load_sink("bt", "Earbuds", "device.bus=bluetooth");
    load_sink("cans", "Headphones", "device.form_factor=headphone");
    const std::pair<const char*, OutputClass> cases[] = {
        {"plain", OutputClass::Unknown}, {"bt", OutputClass::Headphone}, {"cans", OutputClass::Headphone}};
    // One back end answers for all three sinks, so the class has to follow each change of default
    // and cannot be kept from the first answer.
    for (auto [sink, expected] : cases) {
        ASSERT_TRUE(harness->set_default_sink(sink));
        auto output = backend->default_output_class();
        ASSERT_TRUE(output) << output.error().display();
        EXPECT_EQ(*output, expected) << sink;
    }
}

TEST_F(PulseSources, DefaultInputIsTheDefaultMicrophoneAndNeverAMonitor) {
    load_sink("desk", "Desk");
    load_mic("vmic", "Virtual Mic");
    ASSERT_TRUE(harness->set_default_source("vmic"));
    EXPECT_EQ(backend->default_input(), audio_engine::DeviceKey("vmic"));
    // A monitor can be the server's default source. The back end then reports no default input
    // rather than offering the monitor as a microphone.
    ASSERT_TRUE(harness->set_default_source("desk.monitor"));
    EXPECT_EQ(backend->default_input(), std::nullopt);
}

// Without a server, listing fails with the engine's error instead of hanging.
TEST(PulseWithoutServer, ListingFailsWithAnEngineError) {
    testing_support::TempDir dir;
    PulseOptions options;
    // Nothing creates this socket, so the connection is refused at once and the timeout plays no
    // part.
    options.server = "unix:" + (dir.path() / "native").string();
    auto list = make_pulse_backend(options)->list_sources();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().kind(), audio_engine::AudioEngineError::Kind::PipeWire);
    EXPECT_TRUE(list.error().display().starts_with("PipeWire: connect to sound server: ")) << list.error().display();
}

TEST(PulseWithoutServer, AServerThatNeverAnswersTimesOut) {
    testing_support::TempDir dir;
    auto path = dir.path() / "native";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed, and copying at most size - 1 bytes keeps the last byte as the
    // terminator.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // The kernel completes the connection without accept() being called, so the client gets past
    // connect and then waits for a reply. This is what exercises the timeout.
    ASSERT_EQ(::listen(fd, 4), 0);  // accepts connections into the backlog, never answers

    PulseOptions options;
    options.server = "unix:" + path.string();
    // Kept short for the test's sake; the same 300 must appear in the expected message below.
    options.connect_timeout = std::chrono::milliseconds(300);
    auto list = make_pulse_backend(options)->list_sources();
    ::close(fd);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().display(), "PipeWire: connect to sound server: timed out after 300 ms");
}

}  // namespace
}  // namespace platform_linux::testing
