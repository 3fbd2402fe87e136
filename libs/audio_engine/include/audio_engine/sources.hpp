#pragma once
// Audio sources as the engine sees them: microphones, monitors of outputs and the default-output
// pseudo-source, each with a text key and a numeric id that is stable across runs.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_engine/engine_error.hpp"

namespace audio_engine {

// A device key compared and hashed by its exact bytes: a microphone's server name, an output's server name
// followed by ".monitor", or "wasapi-loopback".
struct DeviceKey {
    std::string value;

    DeviceKey() = default;
    explicit DeviceKey(std::string v) : value(std::move(v)) {}
    friend auto operator<=>(const DeviceKey&, const DeviceKey&) = default;
};

enum class SourceKind { Mic, Monitor };
enum class OutputClass { Speaker, Headphone, Unknown };

std::string_view to_string(SourceKind kind);     // "Mic", "Monitor"
std::string_view to_string(OutputClass output);  // "Speaker", "Headphone", "Unknown"

struct SourceInfo {
    std::uint32_t id = 0;      // source_id_hash of the endpoint name (an output's bare sink name)
    DeviceKey key;
    std::string node_name;     // same text as key
    std::string description;
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 2;
    bool is_monitor = false;   // records an output; listed with kind "monitor"
    bool is_loopback = false;  // always equal to is_monitor

    friend bool operator==(const SourceInfo&, const SourceInfo&) = default;
};

// The numeric source id: the low 32 bits of SipHash-1-3 (both keys zero) over the text's bytes followed by
// 0xFF. Persisted in settings and manifests, so it must never change.
std::uint32_t source_id_hash(std::string_view endpoint_name);

// Suffix of an output's monitor key.
inline constexpr std::string_view kMonitorSuffix = ".monitor";

// The fixed pseudo-source record for "wasapi-loopback"; always the last entry of a listing.
SourceInfo loopback_source();

// A microphone source from the server's source name, description and format (empty description: the name).
SourceInfo mic_source(std::string_view name, std::string_view description, std::uint32_t rate, std::uint16_t channels);
// The monitor source of an output from the output's name, description and format.
SourceInfo monitor_source(std::string_view output_name, std::string_view output_description, std::uint32_t rate,
                          std::uint16_t channels);

// The first source with the given id, or SourceNotFound "id=<id>".
EngineResult<SourceInfo> resolve_source(const std::vector<SourceInfo>& sources, std::uint32_t id);

}  // namespace audio_engine

template <>
struct std::hash<audio_engine::DeviceKey> {
    std::size_t operator()(const audio_engine::DeviceKey& k) const noexcept { return std::hash<std::string>{}(k.value); }
};
