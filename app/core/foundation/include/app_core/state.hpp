#pragma once
// State shared by every command for the life of the process: the profile and its settings lock,
// the vault's decrypted keys while unlocked (VaultState, in vault_state.hpp), and the small helpers
// other parts use on them.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/machine_settings.hpp"
#include "app_core/vault_state.hpp"
#include "records/provider_config.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/error.hpp"
#include "syncsafe/lock.hpp"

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

    // What the finalize pipeline keeps per state (the operations it calls, when replaced), held
    // without this layer knowing its type: read and set through commands::pipeline::services.
    const std::shared_ptr<const void>& pipeline_slot() const { return pipeline_slot_; }
    void set_pipeline_slot(std::shared_ptr<const void> slot) { pipeline_slot_ = std::move(slot); }

private:
    fs::path profile_dir_;
    // While the state lives, every file step under the profile stays inside it.
    syncsafe::Boundary boundary_;
    std::shared_ptr<const void> pipeline_slot_;
    settings::MachineScope machine_;
    mutable std::mutex settings_lock_;
};

// A calendar subscription's colour when its record has none.
std::string default_color_hex();

// 32 bytes from the system's secure generator as unpadded URL-safe Base64: 43 characters.
std::expected<std::string, std::string> generate_mcp_token();

struct EnsuredToken {
    std::string token;
    bool changed = false;  // a new token was stored; the caller writes the vault back
};
// Keeps a stored token that is not blank (returned as stored), else stores a new one.
std::expected<EnsuredToken, std::string> ensure_mcp_token(std::optional<std::string>& mcp_token);

// Reads the value of "providers" of the vault plaintext.
std::expected<records::ProviderTable, std::string> deserialize_providers(std::string_view json);

// Every embedding of a voiceprint: its `vectors` in order, then the older single `vector` when not empty.
template <class Voiceprint>
auto all_vectors(const Voiceprint& vp) {
    std::vector<const std::remove_cvref_t<decltype(vp.vector)>*> out;
    out.reserve(vp.vectors.size() + 1);
    for (const auto& v : vp.vectors) out.push_back(&v);
    if (!vp.vector.empty()) out.push_back(&vp.vector);
    return out;
}

}  // namespace app_core::state
