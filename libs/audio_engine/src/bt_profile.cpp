/*
 * Derives one card key from a Bluetooth node or card name by removing the prefix and the instance
 * number and normalising the rest, so that the input, output and card names of one device give
 * equal keys. "bluez_input.aa:bb.1" and "bluez_card.AA_BB" both give "AA_BB".
 */
#include "audio_engine/bt_profile.hpp"

#include <algorithm>
#include <array>

namespace audio_engine::bt_profile {

std::optional<std::string> card_key_from_node_name(std::string_view node_name) {
    static constexpr std::array<std::string_view, 3> prefixes{"bluez_input.", "bluez_output.", "bluez_card."};
    std::optional<std::string_view> rest;
    for (auto prefix : prefixes) {
        if (node_name.starts_with(prefix)) {
            rest = node_name.substr(prefix.size());
            break;
        }
    }
    if (!rest) return std::nullopt;

    // A trailing ".<digits>" is the node's instance number, not part of the address.
    if (auto dot = rest->rfind('.'); dot != std::string_view::npos) {
        auto suffix = rest->substr(dot + 1);
        bool digits = !suffix.empty() && std::ranges::all_of(suffix, [](char c) { return c >= '0' && c <= '9'; });
        if (digits) {
            // A rest of ".7", as in "bluez_card..7", has an instance number but no address, so
            // there is no key.
            if (dot == 0) return std::nullopt;
            rest = rest->substr(0, dot);
        }
    }
    if (rest->empty()) return std::nullopt;

    std::string key(*rest);
    for (char& c : key) {
        if (c == ':') c = '_';
        else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return key;
}

std::string_view loopback_source_id() { return "wasapi-loopback"; }

}  // namespace audio_engine::bt_profile
