/*
 * Keeps a JSON map from Bluetooth device key to codec name, one file per machine key, and answers
 * from it whether a device is to use CVSD. Nothing is held in memory here: each question reads the
 * file again. Reads take no lock, while the one change holds the store lock across its read, edit
 * and atomic write.
 */
#include "app_core/bt_prefs.hpp"

#include <fmt/format.h>


#include "app_core/machine.hpp"
#include "audio_engine/bt_profile.hpp"
#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"
#include "syncsafe/lock.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::bt_prefs {

fs::path prefs_path(const fs::path& profile, std::string_view machine_key) {
    return profile / fmt::format("bt_codec_prefs.{}.json", machine_key);
}

fs::path prefs_path(const fs::path& profile) { return prefs_path(profile, machine::machine_key()); }

// A file that can't be read or parsed gives an empty map, so a query then answers "no preference"
// instead of failing.
std::map<std::string, std::string> load(const fs::path& profile) {
    auto text = syncsafe::read_to_string(prefs_path(profile));
    if (!text) return {};
    auto map = jsonrec::read_bytes<std::map<std::string, std::string>>(*text);
    return map ? std::move(*map) : std::map<std::string, std::string>{};
}

bool prefers_cvsd(const fs::path& profile, std::string_view device_key) {
    const auto map = load(profile);
    auto it = map.find(std::string(device_key));
    return it != map.end() && it->second == CVSD;
}

bool prefers_cvsd_for_endpoint(const fs::path& profile, std::string_view node_name) {
    auto key = audio_engine::bt_profile::card_key_from_node_name(node_name);
    // A node name that yields no card key counts as having no preference.
    return key && prefers_cvsd(profile, *key);
}

void set_cvsd_preference(const fs::path& profile, std::string_view device_key) {
    // Another process on the profile may be adding its own device at the same moment.
    auto held = syncsafe::lock_store(prefs_path(profile));
    if (!held) {
        logging::warn("app_core::bt_prefs", "bt prefs: write failed: {}", held.error().message());
        return;
    }
    auto map = load(profile);
    auto& codec = map[std::string(device_key)];
    // For a new device operator[] has just added an empty string, so this test fails and the entry
    // is filled in. A device already set returns here and the file is not rewritten.
    if (codec == CVSD) return;
    codec = CVSD;
    auto text = jsonrec::write_pretty(map);
    if (!text) {
        logging::warn("app_core::bt_prefs", "bt prefs: write failed: {}", text.error());
        return;
    }
    if (auto w = syncsafe::write_atomic(prefs_path(profile), *text); !w)
        logging::warn("app_core::bt_prefs", "bt prefs: write failed: {}", w.error().message());
}

}  // namespace app_core::bt_prefs
