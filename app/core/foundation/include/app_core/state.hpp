#pragma once
// State shared by every command for the life of the process: the profile and its settings lock, and
// the finalize pipeline's operations when this state has its own. The vault's decrypted keys while
// unlocked are VaultState's (vault_state.hpp).
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "app_core/machine_settings.hpp"
#include "app_core/vault_state.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/error.hpp"
#include "syncsafe/lock.hpp"

namespace app_core::commands::pipeline {
struct Services;
}

namespace app_core::state {

namespace fs = std::filesystem;

class AppState {
public:
    explicit AppState(fs::path profile_dir, settings::MachineScope machine = settings::this_machine());

    const fs::path& profile_dir() const { return profile_dir_; }
    fs::path settings_path() const;
    const settings::MachineScope& machine() const { return machine_; }

    // The settings lock: this state's mutex, then the flock on settings.json.lock that other processes
    // on the profile take too. Without the flock (no profile folder yet, or a failure, which is
    // logged) the holder goes on under the mutex alone.
    class SettingsLock {
    public:
        SettingsLock(std::unique_lock<std::mutex> held, syncsafe::FileLock file) : held_(std::move(held)), file_(std::move(file)) {}

    private:
        std::unique_lock<std::mutex> held_;
        syncsafe::FileLock file_;  // released first
    };
    // Held from the load to the save of every read-modify-write of settings.json or of this
    // machine's settings file. Not re-entrant: code that holds it calls the settings functions directly.
    [[nodiscard]] SettingsLock lock_settings() const;

    // This machine's effective settings, read under the settings lock. Never fails.
    records::MachineSettings load_machine_settings() const;
    // Unselects the speech model and saves; the updated record, or the save's error.
    syncsafe::Result<records::MachineSettings> clear_active_asr_model() const;
    // The text a machine-mode vault's passphrase starts with (settings::machine_passphrase_prefix), read
    // under the settings lock. Changing it locks out a vault already sealed under the old text.
    std::string machine_passphrase_prefix() const;

    // The finalize pipeline's operations for this state alone (tests' fakes), in place of the
    // wiring's; read and set through commands::pipeline::services.
    const std::shared_ptr<const commands::pipeline::Services>& pipeline() const { return pipeline_; }
    void set_pipeline(std::shared_ptr<const commands::pipeline::Services> services) { pipeline_ = std::move(services); }

private:
    fs::path profile_dir_;
    // While the state lives, every file step under the profile stays inside it.
    syncsafe::Boundary boundary_;
    std::shared_ptr<const commands::pipeline::Services> pipeline_;
    settings::MachineScope machine_;
    mutable std::mutex settings_lock_;
};

}  // namespace app_core::state
