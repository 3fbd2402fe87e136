/*
 * Serves the calls that create, unlock, lock, reset and reconfigure the vault and its providers. A
 * call enters through run_vault_command, which looks its name up in vault_commands; the JSON
 * arguments become an argument struct, with passphrases read by SecretCodec, and the handler
 * passes views of them to the lifecycle functions. Handlers with no data to return answer JSON
 * null through answer_null or directly. Creating a passphrase vault and unlocking also run hooks
 * from the current wiring, after the lifecycle call has succeeded.
 */
#include "app_core/commands/vault/commands.hpp"

#include <fmt/format.h>

#include "app_core/commands/common/registry.hpp"
#include "app_core/provider_credentials.hpp"
#include "app_core/wiring.hpp"
#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"

// The strings are the keys of the answer, so a caller sees a change to them even if the members
// stay the same. The specialization has to come before the first use that instantiates it, here
// the vault_status entry in the table.
template <>
struct jsonrec::Record<app_core::commands::lifecycle::VaultStatus> {
    using T = app_core::commands::lifecycle::VaultStatus;
    static constexpr std::string_view name = "struct VaultStatus";
    static constexpr auto fields = std::make_tuple(field("vault_exists", &T::vault_exists), field("unlocked", &T::unlocked));
};

namespace app_core::commands::vault {
namespace {

namespace lc = lifecycle;
using state::AppState;
using state::VaultState;
constexpr std::string_view LOG_TARGET = "tamsu_app";

// Texts read from the call's parsed value straight into wiped memory, never through a copy.
template <class M>
struct SecretCodec {
    static void read_arg(const nlohmann::json& value, ::vault::Secret& out) {
        // Borrows the error an ordinary string field would give, so a wrong type reads the same
        // for secrets. The check must come first, because get_ref throws on a value that is not a
        // string.
        if (!value.is_string()) jsonrec::fail(jsonrec::read_ipc<std::string>(value).error());
        out = ::vault::Secret(value.get_ref<const std::string&>());
    }
    // Null leaves the secret unset, which switch_vault_mode passes on as "no passphrase". Any
    // other value is read in place by the overload above, with the same type check.
    static void read_arg(const nlohmann::json& value, std::optional<::vault::Secret>& out) {
        if (value.is_null()) return out.reset();
        read_arg(value, out.emplace());
    }
    template <class Scope>
    static nlohmann::ordered_json shape(Scope& scope) {
        // Describes the field as a plain or optional string, following the member's type, so
        // Secret itself does not show in the described arguments.
        return jsonrec::shape_of<std::conditional_t<jsonrec::is_optional<M>::value, std::optional<std::string>, std::string>>(scope);
    }
};
template <class C, class M>
constexpr auto secret_field(std::string_view key, M C::*member) {
    return jsonrec::field(key, member).template codec<SecretCodec<M>>();
}

struct PassphraseArgs {
    ::vault::Secret passphrase;
    static constexpr auto arg_fields = std::make_tuple(secret_field("passphrase", &PassphraseArgs::passphrase));
};
struct ChangePassphraseArgs {
    ::vault::Secret old_passphrase;
    ::vault::Secret new_passphrase;
    static constexpr auto arg_fields = std::make_tuple(secret_field("oldPassphrase", &ChangePassphraseArgs::old_passphrase),
                                                       secret_field("newPassphrase", &ChangePassphraseArgs::new_passphrase));
};
struct SwitchModeArgs {
    std::optional<::vault::Secret> new_passphrase;  // none: to the machine's own key
    static constexpr auto arg_fields = std::make_tuple(secret_field("newPassphrase", &SwitchModeArgs::new_passphrase));
};
// Unlike the passphrases, the API key arrives inside an ordinary config record, so set_provider
// has to wipe it by hand.
struct SetProviderArgs {
    records::ProviderKind provider{};
    records::ProviderConfig config;
    static constexpr auto arg_fields =
        std::make_tuple(jsonrec::field("provider", &SetProviderArgs::provider), jsonrec::field("config", &SetProviderArgs::config));
};

Answer answer_null(const lc::Result<>& r) {
    if (!r) return std::unexpected(error::serialize_command_error(r.error()));
    return nlohmann::ordered_json(nullptr);
}

void run_import(AppState& app, VaultState& vault, const lc::VaultHooks& hooks) {
    // The hook is optional and its failure is only logged: the vault is already open and the
    // command still succeeds.
    if (!hooks.import_older_keys) return;
    if (auto r = hooks.import_older_keys(app, vault); !r) logging::warn(LOG_TARGET, "v3 migration: {}", r.error().message());
}

Answer init_vault(AppState& app, VaultState& vault, PassphraseArgs& args) {
    auto r = lc::init_vault(app, vault, args.passphrase.view());
    if (r) run_import(app, vault, app_core::wiring::current()->vault);
    return answer_null(r);
}

// A failed unlock returns before any hook runs. After a successful one the order is import, MCP
// reconcile, startup sweep, all taken from one fetched wiring; a failing import or reconcile is
// logged and the next hook still runs.
Answer unlock_vault(AppState& app, VaultState& vault, PassphraseArgs& args) {
    auto r = lc::unlock_vault(app, vault, args.passphrase.view());
    if (!r) return answer_null(r);
    const auto wired = app_core::wiring::current();
    const auto& hooks = wired->vault;
    run_import(app, vault, hooks);
    if (hooks.reconcile_mcp)
        if (auto m = hooks.reconcile_mcp(app, vault); !m) logging::warn(LOG_TARGET, "mcp: post-unlock start: {}", m.error().message());
    if (hooks.spawn_startup_sweep) hooks.spawn_startup_sweep(app, vault);
    return nlohmann::ordered_json(nullptr);
}

lc::Result<std::string> switch_vault_mode(AppState& app, VaultState& vault, SwitchModeArgs& args) {
    const auto& next = args.new_passphrase;
    // The view points into args, which outlives the call.
    return lc::switch_vault_mode(app, vault, next ? std::optional<std::string_view>(next->view()) : std::nullopt);
}

Answer change_vault_passphrase(AppState& app, VaultState& vault, ChangePassphraseArgs& args) {
    return answer_null(lc::change_vault_passphrase(app, vault, args.old_passphrase.view(), args.new_passphrase.view()));
}

Answer set_provider(AppState& app, VaultState& vault, SetProviderArgs& args) {
    auto r = lc::set_provider(app, vault, args.provider, args.config);
    // Runs after the result is stored, so the key is wiped on failure as well as success. Capacity
    // rather than size also covers bytes past the current end of the string.
    if (args.config.api_key) ::vault::wipe(args.config.api_key->data(), args.config.api_key->capacity());
    return answer_null(r);
}

lc::Result<std::vector<lc::ProviderStatus>> list_providers(AppState&, VaultState& vault, commands::NoArgs&) { return lc::list_providers(vault); }

Answer init_vault_machine_mode(AppState& app, VaultState& vault, commands::NoArgs&) { return answer_null(lc::init_vault_machine_mode(app, vault)); }

Answer lock_vault(AppState&, VaultState& vault, commands::NoArgs&) {
    lc::lock_vault(vault);
    return nlohmann::ordered_json(nullptr);
}

Answer reset_vault(AppState& app, VaultState& vault, commands::NoArgs&) { return answer_null(lc::reset_vault(app, vault)); }

lc::Result<lc::VaultStatus> vault_status(AppState& app, VaultState& vault, commands::NoArgs&) { return lc::vault_status(app, vault); }

// The file's kind as it stands; anything but "machine" is taken as a passphrase vault.
lc::Result<std::string> vault_kind(AppState& app, VaultState&, commands::NoArgs&) { return lc::read_vault_kind(app); }

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<VaultCommand>& vault_commands() {
    static const std::vector<VaultCommand> commands{
        {"init_vault", init_vault},
        {"init_vault_machine_mode", init_vault_machine_mode},
        {"unlock_vault", unlock_vault},
        {"lock_vault", lock_vault},
        {"reset_vault", reset_vault},
        {"vault_status", vault_status},
        {"vault_kind", vault_kind},
        {"switch_vault_mode", switch_vault_mode},
        {"change_vault_passphrase", change_vault_passphrase},
        {"set_provider", set_provider},
        {"list_providers", list_providers},
    };
    return commands;
}

// Names must match exactly, including case. An unknown name gives a plain JSON string as its
// error, not a serialized command error.
Answer run_vault_command(std::string_view name, AppState& app, VaultState& vault, const nlohmann::json& args) {
    for (const auto& c : vault_commands())
        if (c.name == name) return c.run(app, vault, args);
    return std::unexpected(nlohmann::json(fmt::format("unknown command `{}`", name)));
}

}  // namespace app_core::commands::vault
