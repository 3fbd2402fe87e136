#pragma once
// Bluetooth card keys from node names, and the name of the default-output pseudo-source.
#include <optional>
#include <string>
#include <string_view>

namespace audio_engine::bt_profile {

// The card key of a node in the Bluetooth naming scheme ("bluez_output.aa_bb_cc_dd_ee_ff.1" gives
// "AA_BB_CC_DD_EE_FF"), or nothing for any other name.
std::optional<std::string> card_key_from_node_name(std::string_view node_name);

// "wasapi-loopback": the pseudo-source that follows the default output. Stored settings and manifests
// carry this text and its numeric id, so it keeps its historical name on every platform.
std::string_view loopback_source_id();

}  // namespace audio_engine::bt_profile
