// Vault subcommands over a profile folder. Every run is a new process, so a subcommand that needs
// the vault open first unlocks it the way the program does: the machine-mode auto-unlock, else the
// current passphrase. Secrets come from the environment (TAMSU_VAULT_PASSPHRASE,
// TAMSU_VAULT_NEW_PASSPHRASE, TAMSU_VAULT_API_KEY) or, for those not set there, one per line on
// standard input in that order; never from the command line.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "app_core/commands/vault/commands.hpp"
#include "app_core/machine_passphrase.hpp"
#include "app_core/paths.hpp"
#include "shared/areas.hpp"
#include "shared/registry.hpp"
#include "shared/vault_access.hpp"
#include "syncsafe/syncsafe.hpp"

namespace tamsu_dev {
namespace {

namespace lc = app_core::commands::lifecycle;
using nlohmann::json;

int print_answer(const app_core::commands::vault::Answer& answer) {
    if (answer) return print(answer->dump());
    return fail(answer.error().is_string() ? answer.error().get<std::string>() : answer.error()["message"].get<std::string>());
}

constexpr const char* USAGE =
    "vault status|init [--machine]|unlock|lock|change|reset|switch-mode [--machine]|set-provider PROVIDER "
    "[--api-key] [--model M] [--base-url U]|list-providers [--profile DIR] [--machine-id-file PATH]";

int vault_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--machine-id-file", "--model", "--base-url"});
    if (pos.empty()) return fail(USAGE);
    const std::string& op = pos[0];

    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    lc::AppState app(*profile);
    // Stands in for another computer's machine id.
    std::optional<app_core::migrate_v3::ScopedMachineIdSource> machine_id;
    if (const auto* file = option(args, "--machine-id-file"))
        machine_id.emplace([path = *file] { return app_core::migrate_v3::read_first_machine_id({path}); });

    // Every verb opens, creates or re-keys the vault, or may (a machine-mode vault opens at `status`).
    forbid_core_dumps_here();
    lc::VaultState vault;
    Secrets secrets;
    auto run = [&](std::string_view name, const json& a = json::object()) {
        return app_core::commands::vault::run_vault_command(name, app, vault, a);
    };
    // Opens the vault as the program would have it open before a command that needs it.
    auto open_first = [&]() -> std::optional<int> { return open_vault(app, vault, secrets); };

    if (op == "status" && pos.size() == 1) {
        lc::start_up(app, vault);
        auto status = run("vault_status");
        if (!status) return print_answer(status);
        (*status)["kind"] = lc::read_vault_kind(app);
        return print(status->dump());
    }
    if (op == "init" && pos.size() == 1) {
        if (has_flag(args, "--machine")) return print_answer(run("init_vault_machine_mode"));
        auto pass = secrets.next("TAMSU_VAULT_PASSPHRASE");
        if (!pass) return fail("no passphrase given");
        return print_answer(run("init_vault", {{"passphrase", std::string(pass->view())}}));
    }
    if (op == "unlock" && pos.size() == 1) {
        auto pass = secrets.next("TAMSU_VAULT_PASSPHRASE");
        if (!pass) return fail("no passphrase given");
        return print_answer(run("unlock_vault", {{"passphrase", std::string(pass->view())}}));
    }
    if (op == "lock" && pos.size() == 1) return print_answer(run("lock_vault"));
    if (op == "reset" && pos.size() == 1) return print_answer(run("reset_vault"));
    if (op == "change" && pos.size() == 1) {
        auto old_pass = secrets.next("TAMSU_VAULT_PASSPHRASE");
        auto new_pass = secrets.next("TAMSU_VAULT_NEW_PASSPHRASE");
        if (!old_pass || !new_pass) return fail("give the current and the new passphrase");
        return print_answer(run("change_vault_passphrase",
                                {{"oldPassphrase", std::string(old_pass->view())}, {"newPassphrase", std::string(new_pass->view())}}));
    }
    if (op == "switch-mode" && pos.size() == 1) {
        if (auto failed = open_first()) return *failed;
        if (has_flag(args, "--machine")) return print_answer(run("switch_vault_mode", {{"newPassphrase", nullptr}}));
        auto new_pass = secrets.next("TAMSU_VAULT_NEW_PASSPHRASE");
        if (!new_pass) return fail("no new passphrase given");
        return print_answer(run("switch_vault_mode", {{"newPassphrase", std::string(new_pass->view())}}));
    }
    if (op == "set-provider" && pos.size() == 2) {
        if (auto failed = open_first()) return *failed;
        json config = json::object();
        if (has_flag(args, "--api-key")) {
            auto key = secrets.next("TAMSU_VAULT_API_KEY");
            if (!key) return fail("no API key given");
            config["api_key"] = std::string(key->view());
        }
        if (const auto* model = option(args, "--model")) config["model"] = *model;
        if (const auto* url = option(args, "--base-url")) config["base_url"] = *url;
        return print_answer(run("set_provider", {{"provider", pos[1]}, {"config", config}}));
    }
    if (op == "list-providers" && pos.size() == 1) {
        if (auto failed = open_first()) return *failed;
        return print_answer(run("list_providers"));
    }
    return fail(USAGE);
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_vault(Registry& r) {
    r.add("vault", USAGE, vault_cmd);
}
