#pragma once
// The vault's life while the program runs: creation under a user passphrase or the machine
// passphrase, unlock, lock, reset, re-seal after a change, re-keying, and the unattended unlock of a
// machine-mode vault at start-up. Every failure is an AppError; nothing here logs a secret.
#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "app_core/vault_state.hpp"

namespace app_core::commands::lifecycle {

using error::AppError;
using state::AppState;
using state::VaultState;

template <class T = void>
using Result = std::expected<T, AppError>;

// The environment variables a passphrase or an API key may be handed to the developer tool in. The
// program and the tool take them out of their environment at the start
// (vault::take_environment_secret), so that no child inherits them and /proc/PID/environ shows none.
inline constexpr std::array<const char*, 3> SECRET_VARIABLES{"TAMSU_VAULT_PASSPHRASE", "TAMSU_VAULT_NEW_PASSPHRASE", "TAMSU_VAULT_API_KEY"};

// The steps other parts of the program run around an unlock; each is optional (unset: nothing runs).
// The process's are those of its wiring (app_core::wiring).
struct VaultHooks {
    // Inside every successful unlock, after the state is stored; reports its own failures.
    std::function<void(AppState&, VaultState&)> run_migrations;
    // After the init_vault and unlock_vault commands: the import of the older key storage.
    std::function<Result<>(AppState&, VaultState&)> import_older_keys;
    // After the unlock_vault command and at start-up: brings the MCP listener in line with the settings.
    std::function<Result<>(AppState&, VaultState&)> reconcile_mcp;
    // At start-up, after the MCP reconcile.
    std::function<void(AppState&, VaultState&)> start_workflow_engine;
    // The integrity sweep and recovery of interrupted recordings; the hook runs it once per process.
    std::function<void(AppState&, VaultState&)> spawn_startup_sweep;
};

Result<> init_vault(AppState& app, VaultState& vault, std::string_view passphrase);
Result<> init_vault_machine_mode(AppState& app, VaultState& vault);
Result<> unlock_vault(AppState& app, VaultState& vault, std::string_view passphrase);
void lock_vault(VaultState& vault);
Result<> reset_vault(AppState& app, VaultState& vault);
// Seals the held keys under the held passphrase and rewrites keys.vault.json, as they are: an edit of
// the held keys made before this call wins over what another process wrote meanwhile, so edits go
// through change_and_persist_vault.
Result<> persist_vault(const AppState& app, VaultState& vault);
// One read-modify-write of keys.vault.json under the vault's lock, which other processes on the
// profile take too: when the file is not the one this process last read or wrote, the held keys are
// first replaced by the file's (opened with the held passphrase; a file that does not open with it
// fails the call and is left alone). Then CHANGE runs on the held keys and, when it succeeds, they are
// re-sealed and written, the key lock held from the change until the file is written. VaultLocked
// without keys.
Result<> change_and_persist_vault(const AppState& app, VaultState& vault, const std::function<Result<>(state::DecryptedKeys&)>& change);
std::string read_vault_kind(const AppState& app);

struct VaultStatus {
    bool vault_exists = false;
    bool unlocked = false;
};
VaultStatus vault_status(const AppState& app, const VaultState& vault);

// Without a passphrase: to machine mode. Answers the new kind.
Result<std::string> switch_vault_mode(AppState& app, VaultState& vault, std::optional<std::string_view> new_passphrase);
Result<> change_vault_passphrase(AppState& app, VaultState& vault, std::string_view current, std::string_view next);
// True when this call unlocked a machine-mode vault.
Result<bool> auto_unlock(AppState& app, VaultState& vault);
// Starts auto_unlock's key derivation on a thread of its own, for a start that has other work to do
// first; auto_unlock then finds the key ready. Nothing unless the vault is in machine mode.
void derive_auto_unlock_key_ahead(const AppState& app);

// The vault's part of the start-up hook, in order: auto-unlock (a failure is logged and start-up
// goes on locked), the MCP reconcile, the workflow engine, and the sweep when the vault is unlocked
// by then (otherwise the first unlock_vault command starts it).
void start_up(AppState& app, VaultState& vault);

}  // namespace app_core::commands::lifecycle
