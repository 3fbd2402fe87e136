#include "app_core/commands/vault/commands.hpp"

#include <fmt/format.h>

#include "app_core/commands/common/registry.hpp"
#include "app_core/provider_credentials.hpp"
#include "app_core/wiring.hpp"
#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"

namespace app_core::commands::vault {
namespace {

namespace lc = lifecycle;
using state::AppState;
using state::VaultState;
constexpr std::string_view LOG_TARGET = "tamsu_app";

// A required text argument, copied straight into wiped memory.
std::expected<::vault::Secret, nlohmann::json> text_arg(std::string_view command, const nlohmann::json& args, const char* key) {
    auto found = commands::find_arg(command, args, key);
    if (!found) return std::unexpected(found.error());
    const nlohmann::json& value = **found;
    if (!value.is_string()) return commands::arg_error(command, key, jsonrec::read_ipc<std::string>(value).error());
    return ::vault::Secret(value.get_ref<const std::string&>());
}

// An optional text argument: absent and null are both nothing.
std::expected<std::optional<::vault::Secret>, nlohmann::json> optional_text_arg(std::string_view command, const nlohmann::json& args,
                                                                                 const char* key) {
    auto it = args.is_object() ? args.find(key) : args.end();
    if (!args.is_binary() && (it == args.end() || it->is_null())) return std::optional<::vault::Secret>();
    auto text = text_arg(command, args, key);
    if (!text) return std::unexpected(text.error());
    return std::optional<::vault::Secret>(std::move(*text));
}

template <class T>
Answer answer(const lc::Result<T>& r, nlohmann::ordered_json (*to_json)(const T&)) {
    if (!r) return std::unexpected(error::serialize_command_error(r.error()));
    return to_json(*r);
}
Answer answer_null(const lc::Result<>& r) {
    if (!r) return std::unexpected(error::serialize_command_error(r.error()));
    return nlohmann::ordered_json(nullptr);
}

void run_import(AppState& app, VaultState& vault, const lc::VaultHooks& hooks) {
    if (!hooks.import_older_keys) return;
    if (auto r = hooks.import_older_keys(app, vault); !r) logging::warn(LOG_TARGET, "v3 migration: {}", r.error().message());
}

Answer init_vault(AppState& app, VaultState& vault, const nlohmann::json& args) {
    auto passphrase = text_arg("init_vault", args, "passphrase");
    if (!passphrase) return std::unexpected(passphrase.error());
    auto r = lc::init_vault(app, vault, passphrase->view());
    if (r) run_import(app, vault, app_core::wiring::current()->vault);
    return answer_null(r);
}

Answer unlock_vault(AppState& app, VaultState& vault, const nlohmann::json& args) {
    auto passphrase = text_arg("unlock_vault", args, "passphrase");
    if (!passphrase) return std::unexpected(passphrase.error());
    auto r = lc::unlock_vault(app, vault, passphrase->view());
    if (!r) return answer_null(r);
    const auto wired = app_core::wiring::current();
    const auto& hooks = wired->vault;
    run_import(app, vault, hooks);
    if (hooks.reconcile_mcp)
        if (auto m = hooks.reconcile_mcp(app, vault); !m) logging::warn(LOG_TARGET, "mcp: post-unlock start: {}", m.error().message());
    if (hooks.spawn_startup_sweep) hooks.spawn_startup_sweep(app, vault);
    return nlohmann::ordered_json(nullptr);
}

Answer switch_vault_mode(AppState& app, VaultState& vault, const nlohmann::json& args) {
    auto next = optional_text_arg("switch_vault_mode", args, "newPassphrase");
    if (!next) return std::unexpected(next.error());
    auto r = lc::switch_vault_mode(app, vault, *next ? std::optional<std::string_view>((*next)->view()) : std::nullopt);
    return answer<std::string>(r, [](const std::string& kind) { return nlohmann::ordered_json(kind); });
}

Answer change_vault_passphrase(AppState& app, VaultState& vault, const nlohmann::json& args) {
    auto old_pass = text_arg("change_vault_passphrase", args, "oldPassphrase");
    if (!old_pass) return std::unexpected(old_pass.error());
    auto new_pass = text_arg("change_vault_passphrase", args, "newPassphrase");
    if (!new_pass) return std::unexpected(new_pass.error());
    return answer_null(lc::change_vault_passphrase(app, vault, old_pass->view(), new_pass->view()));
}

Answer set_provider(AppState& app, VaultState& vault, const nlohmann::json& args) {
    auto provider = commands::required_arg<records::ProviderKind>("set_provider", args, "provider");
    if (!provider) return std::unexpected(provider.error());
    auto config = commands::required_arg<records::ProviderConfig>("set_provider", args, "config");
    if (!config) return std::unexpected(config.error());
    auto r = lc::set_provider(app, vault, *provider, *config);
    if (config->api_key) ::vault::wipe(config->api_key->data(), config->api_key->capacity());
    return answer_null(r);
}

Answer list_providers(AppState&, VaultState& vault, const nlohmann::json&) {
    return answer<std::vector<lc::ProviderStatus>>(lc::list_providers(vault), [](const std::vector<lc::ProviderStatus>& list) {
        return nlohmann::ordered_json::parse(jsonrec::write_compact(list).value());
    });
}

}  // namespace

const std::vector<VaultCommand>& vault_commands() {
    static const std::vector<VaultCommand> commands{
        {"init_vault", init_vault},
        {"init_vault_machine_mode", [](AppState& app, VaultState& vault, const nlohmann::json&) { return answer_null(lc::init_vault_machine_mode(app, vault)); }},
        {"unlock_vault", unlock_vault},
        {"lock_vault", [](AppState&, VaultState& vault, const nlohmann::json&) -> Answer {
             lc::lock_vault(vault);
             return nlohmann::ordered_json(nullptr);
         }},
        {"reset_vault", [](AppState& app, VaultState& vault, const nlohmann::json&) { return answer_null(lc::reset_vault(app, vault)); }},
        {"vault_status", [](AppState& app, VaultState& vault, const nlohmann::json&) -> Answer {
             auto s = lc::vault_status(app, vault);
             return nlohmann::ordered_json{{"vault_exists", s.vault_exists}, {"unlocked", s.unlocked}};
         }},
        {"vault_kind", [](AppState& app, VaultState&, const nlohmann::json&) -> Answer { return nlohmann::ordered_json(lc::read_vault_kind(app)); }},
        {"switch_vault_mode", switch_vault_mode},
        {"change_vault_passphrase", change_vault_passphrase},
        {"set_provider", set_provider},
        {"list_providers", list_providers},
    };
    return commands;
}

Answer run_vault_command(std::string_view name, AppState& app, VaultState& vault, const nlohmann::json& args) {
    for (const auto& c : vault_commands())
        if (c.name == name) return c.run(app, vault, args);
    return std::unexpected(nlohmann::json(fmt::format("unknown command `{}`", name)));
}

}  // namespace app_core::commands::vault
