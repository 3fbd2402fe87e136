#pragma once
// The Bluetooth card key of an audio node name, as the audio engine derives it.
#include <optional>
#include <string>
#include <string_view>

namespace app_core::bt_prefs {

// "bluez_output.aa:bb:cc:dd:ee:ff.1" gives "AA_BB_CC_DD_EE_FF"; names outside the Bluetooth scheme give none.
std::optional<std::string> card_key_from_node_name(std::string_view node_name);

}  // namespace app_core::bt_prefs
