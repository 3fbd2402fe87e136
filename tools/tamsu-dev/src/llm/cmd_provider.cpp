// `provider resolve`: the summary's chat client for a provider kind, built from the profile's vault
// as the summary builds it. Prints the names the client reports, its base URL and where its key came
// from ("vault", "environment" or "none"), never the key. --gateway FILE ({"base_url","api_key"})
// stands in for the vault's gateway entry.
#include <nlohmann/json.hpp>

#include "app_core/commands/llm/provider_client.hpp"
#include "shared/areas.hpp"
#include "shared/registry.hpp"
#include "shared/vault_access.hpp"
#include "syncsafe/syncsafe.hpp"

namespace tamsu_dev {
namespace {

namespace llm = app_core::commands::llm;
namespace lc = app_core::commands::lifecycle;
using nlohmann::json;

// Gathers the connection settings in layers, builds a chat client from them and prints what that
// client reports, without sending it a prompt. An unlocked vault supplies the stored configuration
// and the gateway; a gateway file then replaces the gateway, and a base URL on the command line
// goes before the stored one. With the vault still locked those stored values stay empty, and the
// client is built from the options alone.
constexpr const char* USAGE =
    "provider resolve KIND [--model M] [--base-url U] [--gateway FILE] [--profile DIR] [--machine-id-file PATH]";

// Turns the null pointer of an absent option into an empty optional and copies the text of a
// present one.
std::optional<std::string> optional_arg(const Args& args, std::string_view name) {
    const auto* v = option(args, name);
    return v ? std::optional<std::string>(*v) : std::nullopt;
}

int provider_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--model", "--base-url", "--gateway", "--machine-id-file"});
    if (pos.size() != 2 || pos[0] != "resolve") return fail(USAGE);
    auto kind = jsonrec::enum_from_name<records::ProviderKind>(pos[1]);
    if (!kind) return fail("unknown provider " + pos[1]);

    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    const auto machine_id = machine_id_option(args);
    lc::AppState app(*profile);
    lc::VaultState vault;
    Secrets secrets;
    if (auto failed = open_vault(app, vault, secrets, false)) return *failed;

    std::optional<records::ProviderConfig> stored;
    std::optional<app_core::commands::llm::GatewayConnection> gateway;
    // A locked vault is no error here, but once it is unlocked a provider that cannot be resolved
    // ends the command.
    if (vault.is_unlocked()) {
        auto resolved = llm::resolve_provider(app, vault, *kind, "summary");
        if (!resolved) return fail(resolved.error().message());
        stored = resolved->config;
        gateway = app_core::commands::llm::gateway_connection(*resolved);
    }
    // Comes after the vault step so that the file wins. It replaces the gateway as a whole, never
    // field by field, which is why both strings are required.
    if (const auto* file = option(args, "--gateway")) {
        auto bytes = syncsafe::read(*file);
        if (!bytes) return fail(bytes.error().message());
        const auto record = json::parse(*bytes, nullptr, false);
        if (!record.is_object() || !record.value("base_url", json()).is_string() || !record.value("api_key", json()).is_string())
            return fail("the gateway file needs the strings base_url and api_key");
        gateway = app_core::commands::llm::GatewayConnection{{record["base_url"], record["api_key"]}, "summary"};
    }
    auto base = optional_arg(args, "--base-url");
    // The stored URL only fills a gap: with A stored and --base-url B, B is used. With neither,
    // base stays empty and resolve_provider_client receives no URL.
    if (!base && stored) base = stored->base_url;

    auto client = app_core::commands::llm::resolve_provider_client(*kind, optional_arg(args, "--model"), base, stored, gateway);
    if (!client) return fail(client.error().message());
    // The ordered type keeps the fields in the order written here; plain json would sort them by
    // name.
    return print(nlohmann::ordered_json{{"provider", client->chat->provider_name()},
                      {"model", client->chat->model()},
                      {"base_url", client->base_url},
                      {"key", llm::key_source_name(client->key)}}
                     .dump());
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_provider(Registry& r) {
    r.add("provider", USAGE, provider_cmd);
}
