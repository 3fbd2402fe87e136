#include "output_class.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace platform_linux {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool mentions(const OutputTraits& t, std::string_view word) {
    return lower(t.port_name).find(word) != std::string::npos ||
           lower(t.port_description).find(word) != std::string::npos;
}

}  // namespace

audio_engine::OutputClass classify_output(const OutputTraits& t) {
    using audio_engine::OutputClass;
    bool bluetooth = t.name.starts_with("bluez_") || lower(t.bus) == "bluetooth" || lower(t.api).starts_with("bluez") ||
                     t.port_kind == PortKind::Bluetooth;
    if (bluetooth) return OutputClass::Headphone;
    auto form = lower(t.form_factor);
    if (form == "headphone" || form == "headset") return OutputClass::Headphone;
    if (t.port_kind == PortKind::Headphones || t.port_kind == PortKind::Headset || mentions(t, "headphone") ||
        mentions(t, "headset"))
        return OutputClass::Headphone;
    if (t.port_kind == PortKind::Speaker || t.port_kind == PortKind::Hdmi || mentions(t, "speaker") ||
        mentions(t, "hdmi") || mentions(t, "displayport"))
        return OutputClass::Speaker;
    return OutputClass::Unknown;
}

}  // namespace platform_linux
