/*
 * Reads and edits the machine settings in settings.json under the profile directory. Each load,
 * edit or prefix lookup here first calls lock_settings and keeps the returned lock until it
 * returns, so a read and the write that depends on it form one step.
 */
#include "app_core/state.hpp"

#include "logging/log.hpp"

namespace app_core::state {

AppState::AppState(fs::path profile_dir, settings::MachineScope machine)
    : profile_dir_(std::move(profile_dir)), boundary_(profile_dir_), machine_(std::move(machine)) {}

fs::path AppState::settings_path() const { return profile_dir_ / "settings.json"; }

AppState::SettingsLock AppState::lock_settings() const {
    std::unique_lock held(settings_lock_);
    auto file = syncsafe::lock_exclusive(syncsafe::lock_path(settings_path()));
    if (file) return SettingsLock(std::move(held), std::move(*file));
    // A missing file or directory is passed over without a warning. Whatever the error, the caller
    // still gets the in-process lock, paired with an empty FileLock, so settings stay readable
    // when the file lock cannot be taken.
    if (!file.error().is(std::errc::no_such_file_or_directory))
        logging::warn("app_core::state", "settings: lock {}: {}", syncsafe::lock_path(settings_path()).string(), file.error().message());
    return SettingsLock(std::move(held), syncsafe::FileLock{});
}

records::MachineSettings AppState::load_machine_settings() const {
    auto lock = lock_settings();
    return settings::load_machine_settings(settings_path(), machine_);
}

syncsafe::Result<records::MachineSettings> AppState::clear_active_asr_model() const {
    auto lock = lock_settings();
    // Calls the free function, since the member of that name would take the lock again.
    auto current = settings::load_machine_settings(settings_path(), machine_);
    current.asr.active.reset();
    if (auto saved = settings::save_machine_settings(current, settings_path(), machine_); !saved)
        return std::unexpected(saved.error());
    return current;
}

std::string AppState::machine_passphrase_prefix() const {
    auto lock = lock_settings();
    return settings::machine_passphrase_prefix(settings_path(), machine_);
}

}  // namespace app_core::state
