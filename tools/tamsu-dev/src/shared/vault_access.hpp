#pragma once
// How subcommands reach the vault of a profile: secrets from the environment or standard input
// (never the command line), and the unlock the program would have done before a command runs.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "app_core/machine_passphrase.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "audio_engine/capture_backend.hpp"
#include "shared/registry.hpp"
#include "vault/secret.hpp"

namespace tamsu_dev {

// As the program does at its start: a subcommand that takes a passphrase, opens a vault or serves the
// program's state holds secrets from then on. The process is not dumpable (PR_SET_DUMPABLE 0).
void forbid_core_dumps_here();

// At the tool's start, while it has one thread: each of the variables a secret may be handed over in
// (lifecycle::SECRET_VARIABLES) that is set is held and taken out of the environment, its bytes
// overwritten; the process is then not dumpable.
void take_environment_secrets();
// A copy of the secret the variable held when it was taken (taking it now when it was not); none
// when it was not set.
std::optional<vault::Secret> environment_secret(const char* name);

// Secrets in the order they are asked for: the environment first, then the next line of stdin.
class Secrets {
public:
    std::optional<vault::Secret> next(const char* env);
    // Standard input after the lines taken as secrets.
    std::string rest();

private:
    vault::Secret stdin_;
    bool loaded_ = false;
    std::size_t pos_ = 0;
};

// --profile DIR, else the program's own choice; the error text when there is none.
std::optional<std::filesystem::path> profile_dir(const Args& args, std::string& error);

// The machine-mode auto-unlock, else TAMSU_VAULT_PASSPHRASE (or a stdin line). Prints the failure
// and returns the exit code when the vault stays locked; with `required` false a missing vault or
// passphrase leaves it locked without failing.
// --machine-id-file PATH: stands in for another computer's machine id while the result lives.
std::optional<app_core::migrate_v3::ScopedMachineIdSource> machine_id_option(const Args& args);

// The sound server of --server S (else the default one), and the process wired with the migrations
// and the older key storage's import run over it at every unlock.
std::shared_ptr<audio_engine::CaptureBackend> audio_with_migrations(const Args& args);

std::optional<int> open_vault(app_core::commands::lifecycle::AppState& app, app_core::commands::lifecycle::VaultState& vault,
                              Secrets& secrets, bool required = true);

// The same unlock with the passphrase taken from TAMSU_VAULT_PASSPHRASE alone: without it (and without
// a machine-mode vault) the vault stays locked, and standard input is left for the subcommand.
std::optional<int> open_vault_from_environment(app_core::commands::lifecycle::AppState& app,
                                               app_core::commands::lifecycle::VaultState& vault);

}  // namespace tamsu_dev
