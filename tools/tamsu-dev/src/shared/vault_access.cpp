/*
 * Takes passphrases from the environment or standard input and unlocks a profile's vault with
 * them. A secret found in a variable moves into one process-wide map, and requests get clones of
 * it; Secrets falls back to standard input when the variable has none. Both unlock functions run
 * start_up first and look for a passphrase only if that left the vault locked, then hand it to the
 * unlock_vault command. audio_with_migrations wires the process, so it belongs before the unlock.
 */
#include "shared/vault_access.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "app_core/startup/wire.hpp"
#include "app_core/paths.hpp"
#include "app_core/commands/vault/commands.hpp"
#include "app_core/vault_files.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "vault/dump_guard.hpp"
#include "vault/environment_secret.hpp"

namespace tamsu_dev {
namespace {

// The secrets taken out of the environment, by variable name: a subcommand may ask for one more than
// once (`mcp serve` at each `unlock`). Never destroyed, so that a thread still reading at the exit
// finds it whole.
struct HeldSecrets {
    std::mutex mutex;
    std::map<std::string, vault::Secret, std::less<>> by_name;
};
HeldSecrets& held_secrets() {
    static auto* held = new HeldSecrets();
    return *held;
}

}  // namespace

void forbid_core_dumps_here() {
    if (!vault::forbid_core_dumps()) std::fprintf(stderr, "could not mark the process not dumpable\n");
}

void take_environment_secrets() {
    for (const char* name : app_core::commands::lifecycle::SECRET_VARIABLES) (void)environment_secret(name);
}

// The lock spans both the lookup and the taking, so two threads asking for the same name cannot
// both try to take it. A variable that was not set leaves no entry, and the next request looks
// again.
std::optional<vault::Secret> environment_secret(const char* name) {
    auto& held = held_secrets();
    std::lock_guard lock(held.mutex);
    auto it = held.by_name.find(name);
    if (it == held.by_name.end()) {
        auto taken = vault::take_environment_secret(name);
        if (!taken) return std::nullopt;
        forbid_core_dumps_here();
        it = held.by_name.emplace(name, std::move(*taken)).first;
    }
    return it->second.clone();
}

std::optional<vault::Secret> Secrets::next(const char* env) {
    forbid_core_dumps_here();
    if (auto v = environment_secret(env)) return v;
    if (!loaded_) {
        stdin_ = vault::Secret(read_stdin());
        loaded_ = true;
    }
    // With standard input a, CR, LF, b the first call finds the newline at 2, moves pos_ to 3 and
    // returns "a" without its carriage return; the second returns "b" with pos_ at 4; the third
    // finds nothing left and returns none. An empty line is still a secret, an empty one.
    const auto rest = stdin_.view().substr(std::min(pos_, stdin_.size()));
    if (rest.empty()) return std::nullopt;
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    pos_ += end == std::string_view::npos ? rest.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return vault::Secret(line);
}

std::string Secrets::rest() {
    if (!loaded_) {
        stdin_ = vault::Secret(read_stdin());
        loaded_ = true;
    }
    return std::string(stdin_.view().substr(std::min(pos_, stdin_.size())));
}

std::optional<std::filesystem::path> profile_dir(const Args& args, std::string& error) {
    if (const auto* dir = option(args, "--profile")) return std::filesystem::path(*dir);
    auto choice = app_core::paths::choose_profile_dir();
    if (!choice) {
        error = choice.error();
        return std::nullopt;
    }
    return choice->dir;
}

std::optional<app_core::migrate_v3::ScopedMachineIdSource> machine_id_option(const Args& args) {
    const auto* file = option(args, "--machine-id-file");
    if (!file) return std::nullopt;
    // The closure owns a copy of the path, and in_place builds the guard directly inside the
    // optional, so no temporary guard is created and destroyed on the way.
    return std::optional<app_core::migrate_v3::ScopedMachineIdSource>(
        std::in_place, [path = *file] { return app_core::migrate_v3::read_first_machine_id({path}); });
}

std::shared_ptr<audio_engine::CaptureBackend> audio_with_migrations(const Args& args) {
    platform_linux::PulseOptions pulse;
    if (const auto* server = option(args, "--server")) pulse.server = *server;
    std::shared_ptr<audio_engine::CaptureBackend> audio = platform_linux::make_pulse_backend(pulse);
    app_core::startup::wire({.sources = app_core::commands::settings::lister_of(audio)});
    return audio;
}

namespace {

std::optional<int> unlock_with(app_core::commands::lifecycle::AppState& app, app_core::commands::lifecycle::VaultState& vault,
                               const vault::Secret& pass) {
    auto r = app_core::commands::vault::run_vault_command("unlock_vault", app, vault, {{"passphrase", std::string(pass.view())}});
    if (r) return std::nullopt;
    // The command's error is either a bare text or an object that carries the text under
    // "message".
    return fail(r.error().is_string() ? r.error().get<std::string>() : r.error()["message"].get<std::string>());
}

}  // namespace

// None means that the subcommand may go on, not that the vault is open. A passphrase that was
// given but refused returns a failure even when `required` is false.
std::optional<int> open_vault(app_core::commands::lifecycle::AppState& app, app_core::commands::lifecycle::VaultState& vault,
                              Secrets& secrets, bool required) {
    forbid_core_dumps_here();
    app_core::commands::lifecycle::start_up(app, vault);
    if (vault.is_unlocked()) return std::nullopt;
    if (!required && !app_core::state::vault_exists(app.profile_dir())) return std::nullopt;
    auto pass = secrets.next("TAMSU_VAULT_PASSPHRASE");
    if (!pass) {
        if (!required) return std::nullopt;
        return fail("vault is locked; give its passphrase in TAMSU_VAULT_PASSPHRASE or on standard input");
    }
    return unlock_with(app, vault, *pass);
}

std::optional<int> open_vault_from_environment(app_core::commands::lifecycle::AppState& app,
                                               app_core::commands::lifecycle::VaultState& vault) {
    forbid_core_dumps_here();
    app_core::commands::lifecycle::start_up(app, vault);
    if (vault.is_unlocked()) return std::nullopt;
    const auto pass = environment_secret("TAMSU_VAULT_PASSPHRASE");
    if (!pass) return std::nullopt;
    return unlock_with(app, vault, *pass);
}

}  // namespace tamsu_dev
