/*
 * Turns capture options from the argument list into typed values; an absent and a malformed number
 * both come back as nothing, so callers cannot tell the two apart.
 */
#include "recording/audio_args.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "platform_linux/pulse_backend.hpp"

namespace tamsu_dev {

std::shared_ptr<audio_engine::CaptureBackend> capture_backend(const Args& args) {
    platform_linux::PulseOptions options;
    if (const auto* server = option(args, "--server")) options.server = *server;
    return platform_linux::make_pulse_backend(options);
}

std::optional<double> seconds_option(const Args& args, std::string_view key) {
    const auto* text = option(args, key);
    if (text == nullptr) return std::nullopt;
    double v = 0;
    // NaN compares false with v < 0, so the isfinite test is what turns it away, along with
    // infinity.
    if (!parse_number(*text, v) || !std::isfinite(v) || v < 0) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> id_option(const Args& args, std::string_view key) {
    const auto* text = option(args, key);
    std::uint32_t v = 0;
    if (text == nullptr || !parse_number(*text, v)) return std::nullopt;
    return v;
}

}  // namespace tamsu_dev
