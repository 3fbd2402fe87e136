#pragma once
// The state the program manages, for subcommands that run commands through the dispatcher: the
// profile's state and vault, the sound server of --server, the model digests of --digests, the
// reminder, MCP and active-recording handles; and the program's end: a running recording stopped, background work waited for.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app_core/state.hpp"
#include "audio_engine/capture_backend.hpp"
#include "shared/registry.hpp"
#include "tamsu_app/app_handle.hpp"

namespace tamsu_dev {

struct ProgramState {
    std::shared_ptr<app_core::state::AppState> app;
    std::shared_ptr<app_core::state::VaultState> vault;
    std::shared_ptr<audio_engine::CaptureBackend> audio;
};

// A locked vault over PROFILE and the sound server, with the vault's migration hooks installed, so
// build it before the vault opens. The process is not dumpable from then on, as the program is.
ProgramState program_state(const std::filesystem::path& profile, const Args& args);

// Manages the program's state on HANDLE; the error text when an option cannot be read.
// `pretend_recording` makes the recording probe answer true (the runner's --recording).
std::optional<std::string> manage_program_state(tamsu_app::AppHandle& handle, const ProgramState& state, const Args& args,
                                                bool pretend_recording = false);

// After the loop: stops a recording left running as the program's exit does and waits for the
// recording tasks and background finalize runs. The error text when something is still running.
std::optional<std::string> finish_program(tamsu_app::AppHandle& handle);
// The served program's exit, as the program's own: the recording stopped as above, its tasks and the
// pages' mic meters ended, all of it bounded; background work still running is not waited for (the
// caller ends the process under it and the next start takes it up).
std::optional<std::string> stop_served_program(tamsu_app::AppHandle& handle);

}  // namespace tamsu_dev
