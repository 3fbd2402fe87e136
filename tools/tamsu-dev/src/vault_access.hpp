#pragma once
// How subcommands reach the vault of a profile: secrets from the environment or standard input
// (never the command line), and the unlock the program would have done before a command runs.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "app_core/vault_lifecycle.hpp"
#include "registry.hpp"
#include "vault/secret.hpp"

namespace tamsu_dev {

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
std::optional<int> open_vault(app_core::commands::lifecycle::AppState& app, app_core::commands::lifecycle::VaultState& vault,
                              Secrets& secrets, bool required = true);

}  // namespace tamsu_dev
