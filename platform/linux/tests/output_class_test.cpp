/*
 * Runs classify_output over a table of made-up traits, with no sound server. Bluetooth, headset
 * and headphone hints give Headphone, speaker and display ports give Speaker, and whatever fits
 * neither stays Unknown.
 */
#include "output_class.hpp"

#include <gtest/gtest.h>

namespace platform_linux {
namespace {

using audio_engine::OutputClass;

TEST(ClassifyOutput, BluetoothFormFactorsAndPorts) {
    struct Case {
        const char* label;
        OutputTraits traits;
        OutputClass expected;
    };
    // Fields that a row leaves out keep their defaults, so the row shows which hint decides. The
    // first row sets two hints against each other: the bluez name has to win over a speaker port.
    // In the last row a name like "spk" alone must not count as a speaker.
    const Case cases[] = {
        {"bluetooth by name, even with a speaker port",
         {.name = "bluez_output.AA_BB.1", .port_name = "speaker-output", .port_kind = PortKind::Speaker},
         OutputClass::Headphone},
        {"bluetooth by bus", {.name = "x", .bus = "bluetooth"}, OutputClass::Headphone},
        {"bluetooth by api", {.name = "x", .api = "bluez5"}, OutputClass::Headphone},
        {"headset form factor", {.name = "usb", .form_factor = "headset"}, OutputClass::Headphone},
        {"headphone form factor", {.name = "usb", .form_factor = "headphone"}, OutputClass::Headphone},
        {"headphone port type", {.name = "pci", .port_kind = PortKind::Headphones}, OutputClass::Headphone},
        {"headphone port name", {.name = "pci", .port_name = "analog-output-headphones"}, OutputClass::Headphone},
        {"speaker port", {.name = "pci", .port_name = "analog-output-speaker"}, OutputClass::Speaker},
        {"hdmi port type", {.name = "pci", .port_kind = PortKind::Hdmi}, OutputClass::Speaker},
        {"displayport by description",
         {.name = "pci", .port_name = "hdmi-output-1", .port_description = "DisplayPort"},
         OutputClass::Speaker},
        {"line out", {.name = "pci", .port_name = "analog-output-lineout"}, OutputClass::Unknown},
        {"spdif", {.name = "pci", .port_name = "iec958-stereo-output"}, OutputClass::Unknown},
        {"null sink without ports", {.name = "spk"}, OutputClass::Unknown},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the label tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(classify_output(c.traits), c.expected) << c.label;
}

}  // namespace
}  // namespace platform_linux
