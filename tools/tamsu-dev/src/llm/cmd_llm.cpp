// Language-model provider subcommands: a structured call through the configured provider, the
// effective configuration of a kind, base URL normalisation, the failure text of a status, and the
// model listing of the providers page. The vault is opened as `vault` does (--profile DIR,
// TAMSU_VAULT_PASSPHRASE); keys come from the vault, the environment or standard input, never from
// the command line, and are never printed.
#include <nlohmann/json.hpp>

#include <charconv>

#include "app_core/commands/llm/providers.hpp"
#include "llm/llm_text_cmd.hpp"
#include "providers_http/endpoints.hpp"
#include "shared/areas.hpp"
#include "shared/vault_access.hpp"
#include "summarize/error.hpp"
#include "syncsafe/syncsafe.hpp"

namespace tamsu_dev {
namespace {

namespace llm = app_core::commands::llm;
namespace lc = app_core::commands::lifecycle;
using nlohmann::json;

constexpr const char* USAGE =
    "llm send [--provider KIND] [--feature LABEL] [--tool NAME] [--schema FILE] [--system FILE] (user text on stdin)"
    "|effective KIND [--model M] [--base-url U]|normalize ID URL|status-message LABEL PATH STATUS (body on stdin)"
    "|models KIND [--api-key] [--base-url U] [--profile DIR]";
// Joined at run time from two texts, hence a std::string; both a missing and an unmatched
// operation answer with it.
const std::string FULL_USAGE = std::string(USAGE) + LLM_TEXT_USAGE;

std::optional<records::ProviderKind> kind_of(const std::string& id) { return jsonrec::enum_from_name<records::ProviderKind>(id); }

// Has three outcomes: a null path gives empty text, a readable file gives its bytes, and a failed
// read gives nullopt with `error` set. A missing --system is thus an empty system prompt and not
// an error.
std::optional<std::string> read_text(const std::string* path, std::string& error) {
    if (!path) return std::string();
    auto bytes = syncsafe::read(*path);
    if (!bytes) {
        error = bytes.error().message();
        return std::nullopt;
    }
    return std::move(*bytes);
}

// Two kinds of absence become one: with_keys giving nothing, and keys that hold no entry for this
// kind. The entry is copied out, so no reference into the decrypted keys outlives the callback.
std::optional<records::ProviderConfig> stored_entry(lc::VaultState& vault, records::ProviderKind kind) {
    auto entry = vault.with_keys([&](app_core::state::DecryptedKeys& keys) -> std::optional<records::ProviderConfig> {
        auto it = keys.providers.find(kind);
        return it == keys.providers.end() ? std::nullopt : std::optional(it->second);
    });
    return entry ? *entry : std::nullopt;
}

int llm_cmd(const Args& args) {
    // The text commands look at the arguments first; an empty optional means the operation is not
    // theirs and the checks below go on.
    if (auto handled = llm_text_cmd(args)) return *handled;
    const auto pos = positionals(args, {"--profile", "--provider", "--feature", "--tool", "--schema", "--system", "--model", "--base-url"});
    if (pos.empty()) return fail(FULL_USAGE);
    const std::string& op = pos[0];

    // This and status-message come before the profile lookup because they work from their
    // arguments alone and need no vault.
    if (op == "normalize" && pos.size() == 3) return print(json(providers_http::normalize_base_url(pos[1], pos[2])).dump());
    if (op == "status-message" && pos.size() == 4) {
        std::uint16_t status = 0;
        // The target is 16 bits wide, so 70000 is refused here just like text that is not a
        // number.
        if (!parse_number(pos[3], status)) return fail("STATUS must be a number from 0 to 65535");
        return print(json(summarize::error::status_message(pos[1], pos[2], status, read_stdin())).dump(-1, ' ', false, json::error_handler_t::replace));
    }

    std::string error;
    // Each remaining operation needs a profile, so with none found even an unknown operation
    // reports the profile error and not the usage text.
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    lc::AppState app(*profile);
    // Only declared here; each branch opens the vault itself once its own arguments have been
    // checked.
    lc::VaultState vault;
    Secrets secrets;

    if (op == "send" && pos.size() == 1) {
        std::optional<records::ProviderKind> kind;
        if (const auto* id = option(args, "--provider")) {
            // Assigns and tests in one step: an unknown name fails, while no --provider leaves
            // `kind` empty and resolve_provider gets just the feature label, "summary" by default.
            if (!(kind = kind_of(*id))) return fail("unknown provider " + *id);
        }
        json schema = json{{"type", "object"}};
        if (const auto* file = option(args, "--schema")) {
            auto text = read_text(file, error);
            if (!text) return fail(error);
            // Parsing without exceptions gives a discarded value on bad text, which the next line
            // turns into a message.
            schema = json::parse(*text, nullptr, false);
            if (schema.is_discarded()) return fail("the schema file is not JSON");
        }
        auto system = read_text(option(args, "--system"), error);
        if (!system) return fail(error);
        // Opened after the schema and system files are read, so a bad file is reported before the
        // vault is touched.
        if (auto failed = open_vault(app, vault, secrets)) return *failed;
        const auto* feature = option(args, "--feature");
        auto resolved = llm::resolve_provider(app, vault, kind, feature ? *feature : "summary");
        if (!resolved) return fail(resolved.error().message());
        auto backend = llm::build_chat_backend(*resolved);
        if (!backend) return fail(backend.error().message());
        const auto* tool = option(args, "--tool");
        // The user text is what `secrets` has left after the vault was opened, so this call cannot
        // move above open_vault.
        auto value = (*backend)->send(*system, secrets.rest(), tool ? *tool : "emit_result", schema);
        if (!value) return fail(value.error().message());
        return print(value->dump(-1, ' ', false, json::error_handler_t::replace));
    }
    if (op == "effective" && pos.size() == 2) {
        auto kind = kind_of(pos[1]);
        if (!kind) return fail("unknown provider " + pos[1]);
        if (auto failed = open_vault(app, vault, secrets, false)) return *failed;
        // Keeps an absent option (nullopt) apart from one given as an empty string, so
        // effective_config can tell the two cases apart.
        auto optional_arg = [&](std::string_view name) {
            const auto* v = option(args, name);
            return v ? std::optional<std::string>(*v) : std::nullopt;
        };
        auto config = llm::effective_config(*kind, optional_arg("--model"), optional_arg("--base-url"), stored_entry(vault, *kind));
        if (!config) return fail(config.error().message());
        // Prints the name of the key's source, never the key.
        return print(json{{"base_url", config->base_url}, {"model", config->model}, {"key", llm::key_source_name(config->key_source)}}.dump());
    }
    if (op == "models" && pos.size() == 2) {
        auto kind = kind_of(pos[1]);
        if (!kind) return fail("unknown provider " + pos[1]);
        if (auto failed = open_vault(app, vault, secrets, false)) return *failed;
        std::optional<std::string> key;
        // A flag without a value: it says that a key will be supplied, and the key itself is taken
        // from `secrets`. Without the flag `key` stays empty and the listing gets no explicit key.
        if (has_flag(args, "--api-key")) {
            auto given = secrets.next("TAMSU_VAULT_API_KEY");
            if (!given) return fail("no API key given");
            // Copied into a string of its own, since `given` ends with this block.
            key = std::string(given->view());
        }
        const auto* base = option(args, "--base-url");
        auto models = llm::list_provider_models(vault, *kind, key, base ? std::optional<std::string>(*base) : std::nullopt);
        if (!models) return fail(models.error().message());
        return print(json(*models).dump());
    }
    // Also reached by a known operation with the wrong number of words, such as "send x" or
    // "models" without a kind.
    return fail(FULL_USAGE);
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_llm(Registry& r) {
    r.add("llm", FULL_USAGE, llm_cmd);
}
