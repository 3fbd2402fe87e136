#pragma once
// Per-machine memory of Bluetooth devices pinned to the narrow-band hands-free codec (CVSD) after
// the recorder had to downshift them: bt_codec_prefs.<machine key>.json in the profile, a JSON
// object from device key (the card's MAC stem, AA_BB_CC_DD_EE_FF) to codec name.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace app_core::bt_prefs {

namespace fs = std::filesystem;

inline constexpr std::string_view CVSD = "cvsd";

// This machine's file.
fs::path prefs_path(const fs::path& profile);
fs::path prefs_path(const fs::path& profile, std::string_view machine_key);

// Read afresh on every call; a missing or damaged file is an empty map.
std::map<std::string, std::string> load(const fs::path& profile);
bool prefers_cvsd(const fs::path& profile, std::string_view device_key);
// The device key comes from the node name ("bluez_input.AA:BB:..."); other nodes answer false.
bool prefers_cvsd_for_endpoint(const fs::path& profile, std::string_view node_name);
// Stores "cvsd" for the device, keeping every other device; failures are logged only.
void set_cvsd_preference(const fs::path& profile, std::string_view device_key);

}  // namespace app_core::bt_prefs
