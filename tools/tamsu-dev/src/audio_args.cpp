/*
 * Turns command-line options into a capture backend, seconds or ids; for the two number readers,
 * an absent option and a malformed one both give nullopt.
 */
#include "audio_args.hpp"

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
    try {
        std::size_t used = 0;
        double v = std::stod(*text, &used);
        // std::stod stops at the first character it cannot use, so "1.5s" gives 1.5 with 3 of 4
        // characters used and is refused. It also accepts "inf" and "nan".
        if (used != text->size() || !std::isfinite(v) || v < 0) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::uint32_t> id_option(const Args& args, std::string_view key) {
    const auto* text = option(args, key);
    // Digits only, because std::stoul would take "-1" and wrap it to a huge value.
    if (text == nullptr || text->empty() || !std::all_of(text->begin(), text->end(), ::isdigit)) return std::nullopt;
    try {
        unsigned long v = std::stoul(*text);
        // unsigned long can be wider than the result: 4294967296 would become 0 in the cast below.
        if (v > 0xFFFF'FFFFul) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tamsu_dev
