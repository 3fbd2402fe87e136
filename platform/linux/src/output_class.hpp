#pragma once
// Which kind of output the default sink is: the recorder needs echo cancelling for speakers only.
#include <string>

#include "audio_engine/sources.hpp"

namespace platform_linux {

enum class PortKind { Other, Speaker, Headphones, Headset, Hdmi, Bluetooth };

// What the server tells about a sink that matters for its class.
struct OutputTraits {
    std::string name{};         // sink name
    std::string bus{};          // "device.bus"
    std::string api{};          // "device.api"
    std::string form_factor{};  // "device.form_factor"
    std::string port_name{};    // active port
    std::string port_description{};
    PortKind port_kind = PortKind::Other;
};

// Bluetooth sinks and headphone or headset form factors and ports are Headphone; speaker, HDMI and
// DisplayPort ports are Speaker; anything else is Unknown.
audio_engine::OutputClass classify_output(const OutputTraits& traits);

}  // namespace platform_linux
