/*
 * Sorts an output into Headphone, Speaker or Unknown by testing its traits in a fixed order, where
 * the first match decides.
 */
#include "output_class.hpp"

#include <algorithm>
#include <string_view>

#include "text/unicode.hpp"

namespace platform_linux {
namespace {

// The word must be given in lower case, as just the port texts are lowered.
bool mentions(const OutputTraits& t, std::string_view word) {
    return text::ascii_lower(t.port_name).find(word) != std::string::npos ||
           text::ascii_lower(t.port_description).find(word) != std::string::npos;
}

}  // namespace

audio_engine::OutputClass classify_output(const OutputTraits& t) {
    using audio_engine::OutputClass;
    // Tested first, so it outranks the port: a "bluez_" sink with a Speaker port is still
    // Headphone.
    bool bluetooth = t.name.starts_with("bluez_") || text::ascii_lower(t.bus) == "bluetooth" || text::ascii_lower(t.api).starts_with("bluez") ||
                     t.port_kind == PortKind::Bluetooth;
    if (bluetooth) return OutputClass::Headphone;
    auto form = text::ascii_lower(t.form_factor);
    if (form == "headphone" || form == "headset") return OutputClass::Headphone;
    // Comes before the speaker test, so a port described as "Speaker + Headphones" counts as
    // Headphone.
    if (t.port_kind == PortKind::Headphones || t.port_kind == PortKind::Headset || mentions(t, "headphone") ||
        mentions(t, "headset"))
        return OutputClass::Headphone;
    if (t.port_kind == PortKind::Speaker || t.port_kind == PortKind::Hdmi || mentions(t, "speaker") ||
        mentions(t, "hdmi") || mentions(t, "displayport"))
        return OutputClass::Speaker;
    return OutputClass::Unknown;
}

}  // namespace platform_linux
