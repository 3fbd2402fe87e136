/*
 * Describes capture sources and finds them again by id. The builders for loopback, microphone and
 * monitor sources derive the id from a name with source_id_hash, so the same name gives the same
 * id whenever a list is rebuilt. resolve_source then searches such a list for an id.
 */
#include "audio_engine/sources.hpp"

#include <string>

#include "audio_engine/bt_profile.hpp"
#include "siphash/siphash.hpp"

namespace audio_engine {

std::string_view to_string(SourceKind kind) { return kind == SourceKind::Mic ? "Mic" : "Monitor"; }

std::string_view to_string(OutputClass output) {
    switch (output) {
        case OutputClass::Speaker: return "Speaker";
        case OutputClass::Headphone: return "Headphone";
        case OutputClass::Unknown: return "Unknown";
    }
    return "Unknown";
}

std::uint32_t source_id_hash(std::string_view endpoint_name) {
    std::string message(endpoint_name);
    // The extra byte is part of the hashed message; leaving it out would change the ids.
    message.push_back(static_cast<char>(0xFF));
    // The id is the low half of the 64-bit value.
    return static_cast<std::uint32_t>(siphash::siphash13(message));
}

// Rate and channel count are fixed values here, not read from a device.
SourceInfo loopback_source() {
    std::string name(bt_profile::loopback_source_id());
    return SourceInfo{
        .id = source_id_hash(name),
        .key = DeviceKey(name),
        .node_name = name,
        .description = "Default output (loopback)",
        .sample_rate = 48000,
        .channels = 2,
        .is_monitor = true,
        .is_loopback = true,
    };
}

SourceInfo mic_source(std::string_view name, std::string_view description, std::uint32_t rate, std::uint16_t channels) {
    return SourceInfo{
        .id = source_id_hash(name),
        .key = DeviceKey(std::string(name)),
        .node_name = std::string(name),
        .description = std::string(description.empty() ? name : description),
        .sample_rate = rate,
        .channels = channels,
        .is_monitor = false,
        .is_loopback = false,
    };
}

SourceInfo monitor_source(std::string_view output_name, std::string_view output_description, std::uint32_t rate,
                          std::uint16_t channels) {
    // The key carries the suffix but the id does not, so hashing a monitor's key does not give its
    // id.
    std::string key = std::string(output_name) + std::string(kMonitorSuffix);
    return SourceInfo{
        // Hashed over the bare output name, so that looking the output up by id finds it.
        .id = source_id_hash(output_name),
        .key = DeviceKey(key),
        .node_name = key,
        .description = "Monitor of " + std::string(output_description.empty() ? output_name : output_description),
        .sample_rate = rate,
        .channels = channels,
        .is_monitor = true,
        .is_loopback = true,
    };
}

// Returns a copy of the first match. Ids are 32-bit hashes, so if two names ever collided, the
// earlier entry in the list would win.
EngineResult<SourceInfo> resolve_source(const std::vector<SourceInfo>& sources, std::uint32_t id) {
    for (const auto& s : sources)
        if (s.id == id) return s;
    return std::unexpected(AudioEngineError::source_not_found(fmt::format("id={}", id)));
}

}  // namespace audio_engine
