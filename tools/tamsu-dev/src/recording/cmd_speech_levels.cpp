// The speech-level store of a profile: list the devices, set or clear an override, calibrate a microphone.
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "app_core/commands/speech_levels/speech_levels.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "shared/areas.hpp"

namespace tamsu_dev {
namespace {

namespace cmd = app_core::commands::speech_levels;

constexpr std::string_view kUsage =
    "usage: speech-levels list PROFILE | set-override PROFILE DEVICE [DBFS|null] | "
    "calibrate PROFILE SOURCE_ID DEVICE [--server ADDRESS] [--seconds N]";

// Optional-returning form of the shared two-argument parser. The call inside must stay qualified
// with tamsu_dev::, because this template hides the shared one from unqualified lookup.
template <typename T>
std::optional<T> parse_number(const std::string& text) {
    T value{};
    if (!tamsu_dev::parse_number(text, value)) return std::nullopt;
    return value;
}

// Success prints a JSON null and gives exit code 0; an error goes to standard error and gives 1.
int report(const std::expected<void, app_core::error::AppError>& r) {
    return r ? print("null") : fail(r.error().message());
}

// Here pos still holds the operation and the profile, so the device is pos[2] and the level
// pos[3]. Leaving the level out and passing "null" both send an empty value, which clears the
// override; "-23.5" sets it.
int set_override(const app_core::state::AppState& app, const Args& pos) {
    std::optional<double> dbfs;
    if (pos.size() == 4 && pos[3] != "null") {
        dbfs = parse_number<double>(pos[3]);
        // Infinity and NaN are refused even when the parser accepts them as numbers.
        if (!dbfs || !std::isfinite(*dbfs)) return fail("DBFS must be a number or null");
    }
    return report(cmd::speech_level_set_override(app, pos[2], dbfs));
}

// Needs both lists: pos for the source id and the device, args for the options that positionals
// has removed.
int calibrate(const app_core::state::AppState& app, const Args& args, const Args& pos) {
    const auto source_id = parse_number<std::uint32_t>(pos[2]);
    if (!source_id) return fail("SOURCE_ID must be a source's numeric id");
    cmd::CalibrationOptions options;
    if (const auto* seconds = option(args, "--seconds")) {
        const auto n = parse_number<unsigned>(*seconds);
        // Both ends count: 1 and 60 pass, 0 and 61 fail. Without the option, options.length keeps
        // its default.
        if (!n || *n == 0 || *n > 60) return fail("--seconds takes a whole number from 1 to 60");
        options.length = std::chrono::seconds(*n);
    }
    platform_linux::PulseOptions pulse;
    if (const auto* server = option(args, "--server")) pulse.server = *server;
    std::shared_ptr<audio_engine::CaptureBackend> backend = platform_linux::make_pulse_backend(pulse);
    const auto capture = cmd::sound_server_clip_capture(backend);
    return report(cmd::calibrate_speech_level(app, *source_id, pos[3], capture, options));
}

int speech_levels_cmd(const Args& args) {
    // Options that take a value must be named here. Otherwise the 5 of "--seconds 5" would count
    // as a positional and break the size checks below.
    const auto pos = positionals(args, {"--server", "--seconds"});
    const std::string op = pos.empty() ? "" : pos[0];
    // Comes before pos[1] is read, as an empty or one-word command line has no profile.
    if (pos.size() < 2) return fail(kUsage);
    const app_core::state::AppState app(pos[1]);
    if (op == "list" && pos.size() == 2) return print(cmd::to_json(cmd::speech_levels_list(app)));
    if (op == "set-override" && (pos.size() == 3 || pos.size() == 4)) return set_override(app, pos);
    if (op == "calibrate" && pos.size() == 4) return calibrate(app, args, pos);
    return fail(kUsage);
}

}  // namespace

}  // namespace tamsu_dev

void tamsu_dev::register_speech_levels(Registry& r) {
    r.add("speech-levels",
        "speech-levels list|set-override|calibrate PROFILE ...  (speech levels of the microphones)",
        speech_levels_cmd);
}
