/*
 * Sets up and takes down the state of a program run inside the tool. program_state makes the
 * shared objects, manage_program_state hands them to an application handle and wires it, and one
 * of the two functions at the end stops the run. The steps that can fail return an error text,
 * with an empty result for success.
 */
#include "shared/program_state.hpp"

#include <chrono>

#include "app_core/commands/finalize/background.hpp"
#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/recording/recording.hpp"
#include "app_core/commands/settings/settings.hpp"
#include "app_core/mcp/server.hpp"
#include "app_core/models.hpp"
#include "shared/digests.hpp"
#include "shared/vault_access.hpp"
#include "tamsu_app/mic_meter.hpp"
#include "tamsu_app/program_wiring.hpp"
#include "tamsu_app/recording_exit.hpp"
#include "tamsu_app/recording_tasks.hpp"
#include "tamsu_app/windows.hpp"

namespace tamsu_dev {

constexpr auto BACKGROUND_BOUND = std::chrono::hours(1);

ProgramState program_state(const std::filesystem::path& profile, const Args& args) {
    forbid_core_dumps_here();
    return {std::make_shared<app_core::state::AppState>(profile), std::make_shared<app_core::state::VaultState>(),
            audio_with_migrations(args)};
}

std::optional<std::string> manage_program_state(tamsu_app::AppHandle& handle, const ProgramState& state, const Args& args,
                                                bool pretend_recording) {
    handle.manage(state.app);
    handle.manage(state.vault);
    // The wizard's "Use default" keeps the profile this run serves, as a restart would anyway.
    app_core::commands::settings::set_run_default_profile_dir(state.app->profile_dir().string());
    handle.manage(std::make_shared<tamsu_app::ReminderState>());
    handle.manage(std::make_shared<app_core::mcp::server::McpHandle>());
    // Audio can be null, and is then not handed to the handle.
    if (state.audio) handle.manage(state.audio);
    // Finalize's hand-off wakes this handle's engine, when one is started.
    tamsu_app::wire_program(handle, {});
    if (const std::string* file = option(args, "--digests")) {
        auto digests = read_digests(*file);
        // Returning here leaves the handle with the states above but without the digests and the
        // recording probe.
        if (!digests) return digests.error();
        handle.manage(std::make_shared<app_core::models::DownloadSeams>(app_core::models::DownloadSeams{std::move(*digests), {}}));
    }
    auto active = std::make_shared<app_core::commands::recording::ActiveRecordingHandle>();
    handle.manage(active);
    // The probe shares ownership of the active recording, so it stays valid as long as the handle
    // keeps it. pretend_recording makes it answer true with no recording running.
    handle.set_recording_probe([pretend_recording, active] { return pretend_recording || active->holds(); });
    return std::nullopt;
}

namespace {

// The recording's tasks end before the handle they use goes away.
std::optional<std::string> stop_recording_and_tasks(tamsu_app::AppHandle& handle) {
    // The exit event comes first, as the wait below is for the tasks to end.
    tamsu_app::on_exit(handle, {tamsu_app::RunEventKind::Exit, "", 0});
    if (!tamsu_app::wait_recording_tasks(std::chrono::seconds(70))) return "recording tasks still running after 70 s";
    return std::nullopt;
}

}  // namespace

// The meters are stopped after the recording tasks; if those time out, this step is not reached.
std::optional<std::string> stop_served_program(tamsu_app::AppHandle& handle) {
    if (auto failed = stop_recording_and_tasks(handle)) return failed;
    if (!tamsu_app::shutdown_mic_meters()) return "mic meters still running after 5s";
    return std::nullopt;
}

// Lets background finalize runs complete, for up to an hour, where stop_served_program does not
// wait for them. The mixdowns are joined last, once those runs have ended.
std::optional<std::string> finish_program(tamsu_app::AppHandle& handle) {
    if (auto failed = stop_recording_and_tasks(handle)) return failed;
    if (!app_core::commands::finalize::wait_background_runs(BACKGROUND_BOUND)) return "background finalize runs still going after an hour";
    app_core::commands::finalize::join_background_mixdowns();
    return std::nullopt;
}

}  // namespace tamsu_dev
