/*
 * Pins two things about the event variant: the position of its alternatives and the text that
 * debug_string gives for them.
 */
#include "audio_engine/device_event.hpp"

#include <gtest/gtest.h>

namespace audio_engine {
namespace {

namespace ev = device_event;
using namespace std::chrono_literals;

// An alternative inserted, removed or moved shifts the indices after it, so the spot checks along
// the list and the total of 15 catch a change of order that would still compile.
TEST(DeviceEvent, VariantsKeepTheirFixedOrder) {
    EXPECT_EQ(DeviceEvent(ev::DeviceAdded{}).index(), 0u);
    EXPECT_EQ(DeviceEvent(ev::VolumeChanged{}).index(), 5u);
    EXPECT_EQ(DeviceEvent(ev::SilenceStarted{}).index(), 7u);
    EXPECT_EQ(DeviceEvent(ev::DeadAirEnded{}).index(), 12u);
    EXPECT_EQ(DeviceEvent(ev::SystemWoke{}).index(), 14u);
    EXPECT_EQ(std::variant_size_v<DeviceEvent>, 15u);
}

TEST(DeviceEvent, DiagnosticFormNamesTheVariantAndEveryField) {
    // The cases cover the differing forms: an empty and a filled optional key, quoted strings, a
    // nested error, a duration with its unit, and a payload in parentheses without a field name.
    const std::pair<DeviceEvent, const char*> cases[] = {
        {ev::DeviceAdded{DeviceKey("spk.monitor"), SourceKind::Monitor},
         "DeviceAdded { key: \"spk.monitor\", kind: Monitor }"},
        {ev::DefaultOutputChanged{std::nullopt, OutputClass::Unknown},
         "DefaultOutputChanged { key: None, class: Unknown }"},
        {ev::DefaultInputChanged{DeviceKey("mic")}, "DefaultInputChanged { key: Some(\"mic\") }"},
        {ev::VolumeChanged{DeviceKey("mic"), 0.5f, true}, "VolumeChanged { key: \"mic\", volume: 0.5, muted: true }"},
        {ev::StreamDied{CaptureTrack::System, StreamError{"gone"}},
         "StreamDied { track: System, reason: Error(\"gone\") }"},
        {ev::DeadAirStarted{CaptureTrack::Mic}, "DeadAirStarted(Mic)"},
        {ev::SystemWoke{1500ms}, "SystemWoke { gap: 1500ms }"},
    };
    for (const auto& [event, text] : cases) EXPECT_EQ(debug_string(event), text);
}

}  // namespace
}  // namespace audio_engine
