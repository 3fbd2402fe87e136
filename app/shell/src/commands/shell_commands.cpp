// The start-up gates' and information screens' commands: terms and consent, links and folders opened
// in the desktop's programs, the profile override, the build identity and the update check.
#include <fmt/format.h>

#include <cstdlib>

#include "app_core/commands/update/update_check.hpp"
#include "app_core/consent.hpp"
#include "app_core/paths.hpp"
#include "commands/call.hpp"
#include "syncsafe/syncsafe.hpp"
#include "tamsu_app/desktop_open.hpp"
#include "tamsu_app/startup.hpp"
#include "text/utf8.hpp"

namespace tamsu_app::commands {
namespace {

using app_core::error::AppError;
namespace core = app_core::commands;

// Takes any error type that has message() and turns it into an io error, so both accept commands
// report failure alike.
template <class T>
Reply<void> flag_or_error(const std::expected<void, T>& r) {
    if (!r) return std::unexpected(AppError::io(r.error().message()));
    return {};
}

}  // namespace

Reply<void> accept_eula(Call&) { return flag_or_error(app_core::consent::accept_eula()); }
Reply<bool> eula_status(Call&) { return app_core::consent::eula_status(); }
Reply<void> accept_consent(Call&) { return flag_or_error(app_core::consent::accept_consent()); }
Reply<bool> consent_status(Call&) { return app_core::consent::consent_status(); }

Reply<void> open_external(Call&, const UrlArgs& args) {
    if (!is_web_address(args.value)) return std::unexpected(AppError::config("only http(s) URLs may be opened"));
    if (auto started = start_detached(OPENER_PROGRAM, args.value); !started)
        return std::unexpected(AppError::config("open browser: " + started.error()));
    return {};
}

Answer open_logs_dir(Call& call) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    const auto dir = app_core::paths::logs_dir((*state)->profile_dir());
    // Creates the folder with its parents first, since the file manager needs an existing folder
    // to show. A failure here and one in opening carry different prefixes.
    if (auto made = syncsafe::create_dir_all(dir); !made) return core::error_answer(AppError::config("create logs dir: " + made.error().message()));
    if (auto opened = open_in_file_manager(dir); !opened) return core::error_answer(AppError::config("open logs dir: " + opened.error()));
    return Value(path_text(dir));
}

// Opens the folder without creating it, and answers with its path. dir refers into the application
// state, which the local state keeps reachable until the return.
Answer open_profile_dir(Call& call) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    const auto& dir = (*state)->profile_dir();
    if (auto opened = open_in_file_manager(dir); !opened) return core::error_answer(AppError::config("open profile dir: " + opened.error()));
    return Value(path_text(dir));
}

Reply<std::optional<std::string>> env_profile_dir(Call&) {
    const char* value = std::getenv("TAMSU_PROFILE_DIR");
    // Unset, empty and invalid UTF-8 all count as no override. The last matters because the answer
    // is written as JSON, whose text must be valid UTF-8.
    if (value == nullptr || *value == '\0' || !text::valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

Reply<BuildInfo> build_info(Call&) {
    return BuildInfo{std::string(app_core::commands::update::APP_VERSION), std::string(startup::build_revision()), true};
}

Reply<app_core::commands::update::UpdateInfo> check_for_update(Call& call) {
    // Tests point the check at a local server by managing their own options.
    auto options = call.app.state<app_core::commands::update::UpdateCheckOptions>();
    // Without managed options a default-constructed set is used, so an ordinary run needs no setup
    // for this command.
    return app_core::commands::update::fetch_update_info(options ? *options : app_core::commands::update::UpdateCheckOptions{});
}

}  // namespace tamsu_app::commands
