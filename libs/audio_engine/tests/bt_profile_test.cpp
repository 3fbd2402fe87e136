/*
 * Checks how a card key is derived from a node name, and pins the exact loopback source id.
 */
#include "audio_engine/bt_profile.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace audio_engine::bt_profile {
namespace {

TEST(CardKeyFromNodeName, NamesInTheBluetoothScheme) {
    // The key is the text after the prefix, upper-cased, with colons turned into underscores. A
    // last dotted part is dropped only if it is all digits: XX.12 gives XX, but XX.1a gives XX.1A
    // and XX. keeps its dot. Nothing left, as in bluez_input..5, gives nullopt.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"bluez_output.aa_bb_cc_dd_ee_ff.1", "AA_BB_CC_DD_EE_FF"},
        {"bluez_card.aa:bb:cc:dd:ee:ff", "AA_BB_CC_DD_EE_FF"},
        {"bluez_input.AA_BB_CC_DD_EE_FF.a2dp-sink", "AA_BB_CC_DD_EE_FF.A2DP-SINK"},
        {"alsa_output.pci", std::nullopt},
        {"bluez_card.", std::nullopt},
        {"bluez_input.", std::nullopt},
        {"bluez_output.", std::nullopt},
        {"bluez_input..5", std::nullopt},
        {"bluez_output.XX.12", "XX"},
        {"bluez_output.XX.1a", "XX.1A"},
        {"bluez_output.XX.", "XX."},
        {"bluez_output.xx", "XX"},
        {"bluez_card.\xc3\xa9t\xc3\xa9", "\xc3\xa9T\xc3\xa9"},  // only a-z change case
        {"xbluez_card.aa", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(card_key_from_node_name(name), expected) << name;
}

TEST(LoopbackSourceId, IsTheHistoricalName) { EXPECT_EQ(loopback_source_id(), "wasapi-loopback"); }

}  // namespace
}  // namespace audio_engine::bt_profile
