// Foundation subcommands: profile paths, consent records, the file log, the single-instance lock
// and the command error form.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <iostream>
#include <thread>

#include "app_core/consent.hpp"
#include "app_core/error.hpp"
#include "app_core/logging.hpp"
#include "app_core/paths.hpp"
#include "app_core/single_instance.hpp"
#include "jsonrec/jsonrec.hpp"
#include "shared/areas.hpp"

namespace tamsu_dev {
namespace {

namespace paths = app_core::paths;

// The logs folder and the settings file are derived from the chosen profile, while the
// configuration folder is looked up on its own. Failure of either lookup ends the command with no
// partial output.
int paths_cmd(const Args&) {
    auto choice = paths::choose_profile_dir();
    if (!choice) return fail(choice.error());
    auto config = paths::config_dir();
    if (!config) return fail(config.error().message());
    nlohmann::ordered_json out = {
        {"profile_dir", choice->dir.string()},
        {"config_dir", config->string()},
        {"logs_dir", paths::logs_dir(choice->dir).string()},
        {"settings_path", paths::settings_path(choice->dir).string()},
    };
    return print(out.dump());
}

// Turns a result without a value into an exit code: success prints null, so that the caller still
// gets valid JSON, and an error prints its message.
int answer(const syncsafe::Result<void>& r) { return r ? print("null") : fail(r.error().message()); }

int consent_cmd(const Args& args) {
    namespace consent = app_core::consent;
    const auto pos = positionals(args);
    const std::string op = pos.empty() ? "" : pos[0];
    if (op == "status" && pos.size() == 1)
        return print(nlohmann::ordered_json{{"eula", consent::eula_status()}, {"consent", consent::consent_status()}}.dump());
    if (op == "accept-terms" && pos.size() == 1) return answer(consent::accept_eula());
    if (op == "accept-consent" && pos.size() == 1) return answer(consent::accept_consent());
    if (op == "bootstrap" && pos.size() == 1) {
        auto b = consent::read_bootstrap();
        if (!b) return fail(b.error().message());
        // Three outcomes are kept apart: a read error fails, a successful read with no record
        // prints null, and only then does the double dereference reach the record.
        if (!*b) return print("null");
        auto text = jsonrec::write_compact(**b);
        return text ? print(*text) : fail(text.error());
    }
    if (op == "set-bootstrap" && pos.size() == 2) return answer(consent::write_bootstrap(pos[1]));
    return fail("usage: consent status|accept-terms|accept-consent|bootstrap|set-bootstrap DIR");
}

// Only the typed name is upper-cased, so the match depends on level_name giving capitals: "warn"
// and "Warn" both match "WARN". Comparing with both end iterators also requires equal length, so
// "warning" matches nothing.
std::optional<logging::Level> level_from_name(std::string_view name) {
    for (auto l : {logging::Level::Error, logging::Level::Warn, logging::Level::Info, logging::Level::Debug, logging::Level::Trace}) {
        auto n = logging::level_name(l);
        // The cast matters because toupper is undefined for a negative char other than EOF, which
        // a non-ASCII byte can be.
        if (std::equal(n.begin(), n.end(), name.begin(), name.end(),
                       [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); }))
            return l;
    }
    return std::nullopt;
}

int log_cmd(const Args& args) {
    const auto pos = positionals(args);
    if (pos.size() != 3) return fail("usage: log LEVEL TARGET MESSAGE [--verbose]");
    // The level is checked before the profile is chosen and logging starts, so a mistyped name
    // touches neither.
    auto level = level_from_name(pos[0]);
    if (!level) return fail("unknown level: " + pos[0]);
    auto choice = paths::choose_profile_dir();
    if (!choice) return fail(choice.error());
    auto file = app_core::logging::init_logging(paths::logs_dir(choice->dir), has_flag(args, "--verbose"));
    if (!file) return fail("logging init failed: " + file.error());
    // This has to follow init_logging for anything it reports to reach the log file that was just
    // opened.
    paths::log_override_fallback(*choice);
    // The message is passed as an argument to a fixed "{}" format, so braces in the user's text
    // are written as they are and not read as placeholders.
    logging::log(*level, pos[1], "{}", pos[2]);
    return print(nlohmann::ordered_json{{"log_file", file->string()}}.dump());
}

int hold_lock_cmd(const Args& args) {
    const auto pos = positionals(args);
    if (pos.size() != 1) return fail("usage: hold-lock SECONDS");
    double seconds = 0;
    // The negated comparison also turns away NaN, for which seconds >= 0 is false; a test for
    // seconds < 0 would let it through to the sleep.
    if (!parse_number(pos[0], seconds) || !(seconds >= 0)) return fail("usage: hold-lock SECONDS");
    auto choice = paths::choose_profile_dir();
    if (!choice) return fail(choice.error());
    namespace si = app_core::single_instance;
    // Only a running other instance refuses the command. Every other result of the claim goes on
    // to print and wait, and nothing here gives the claim back before the process ends.
    if (si::claim_profile(choice->dir) == si::Claim::OtherInstanceRunning) return fail(si::REFUSAL_TEXT);
    print(nlohmann::ordered_json{{"pid", ::getpid()}, {"lock", si::lock_path(choice->dir).string()}}.dump());
    // Without the flush, a parent process reading through a pipe could see the pid and lock path
    // only after the sleep, because piped output is buffered.
    std::cout.flush();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return 0;
}

int error_cmd(const Args& args) {
    const auto pos = positionals(args);
    if (pos.empty() || pos.size() > 2) return fail("usage: error KIND [DETAIL]");
    auto kind = app_core::error::kind_from_name(pos[0]);
    if (!kind) return fail("unknown error kind: " + pos[0]);
    // DETAIL is optional, and leaving it out is the same as giving an empty one.
    auto error = app_core::error::AppError::of(*kind, pos.size() == 2 ? pos[1] : "");
    // The serialized error is this command's proper answer, so it goes through print; fail is kept
    // for a bad call or an unknown kind.
    return print(app_core::error::serialize_command_error(std::move(error)).dump());
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_foundation(Registry& r) {
    r.add("paths", "paths  (profile, configuration and logs folders and the settings file)", paths_cmd);
    r.add("consent", "consent status|accept-terms|accept-consent|bootstrap|set-bootstrap DIR", consent_cmd);
    r.add("log", "log LEVEL TARGET MESSAGE [--verbose]  (initialise the profile's log, write one record)", log_cmd);
    r.add("hold-lock", "hold-lock SECONDS  (take the single-instance lock and hold it)", hold_lock_cmd);
    r.add("error", "error KIND [DETAIL]  (the IPC form of that command error)", error_cmd);
}
