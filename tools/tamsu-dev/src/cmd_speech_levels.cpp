// The speech-level store of a profile: list the devices, set or clear an override, calibrate a microphone.
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "app_core/commands/speech_levels.hpp"
#include "registry.hpp"

namespace tamsu_dev {
namespace {

namespace cmd = app_core::commands::speech_levels;

// Reads and changes the speech levels kept for one profile. The command handler picks the
// operation by its first word and the exact number of positionals, then builds an AppState from
// the profile path for that single call. An override passes through number parsing before it
// reaches the store, and report turns the result into output.
constexpr std::string_view kUsage =
    "usage: speech-levels list PROFILE | set-override PROFILE DEVICE [DBFS|null] | "
    "calibrate PROFILE SOURCE_ID DEVICE [--server ADDRESS] [--seconds N]";

template <typename T>
std::optional<T> parse_number(const std::string& text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "-26.5" parses, "-26dB" and an empty string do not.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int report(const std::expected<void, app_core::error::AppError>& r) {
    return r ? print("null") : fail(r.error().message());
}

int set_override(const Args& pos) {
    // Stays empty when DEVICE is the last argument or is followed by "null"; both forms pass no
    // value on.
    std::optional<double> dbfs;
    if (pos.size() == 4 && pos[3] != "null") {
        dbfs = parse_number<double>(pos[3]);
        // from_chars also accepts "inf" and "nan" for a double, so finiteness is tested
        // separately.
        if (!dbfs || !std::isfinite(*dbfs)) return fail("DBFS must be a number or null");
    }
    return report(cmd::speech_level_set_override(app_core::state::AppState(pos[1]), pos[2], dbfs));
}

int speech_levels_cmd(const Args& args) {
    const auto pos = positionals(args, {"--server", "--seconds"});
    const std::string op = pos.empty() ? "" : pos[0];
    if (op == "list" && pos.size() == 2) return print(cmd::to_json(cmd::speech_levels_list(app_core::state::AppState(pos[1]))));
    if (op == "set-override" && (pos.size() == 3 || pos.size() == 4)) return set_override(pos);
    return fail(kUsage);
}

}  // namespace

static Registrar r{"speech-levels",
                   "speech-levels list|set-override|calibrate PROFILE ...  (speech levels of the microphones)",
                   speech_levels_cmd};

}  // namespace tamsu_dev
