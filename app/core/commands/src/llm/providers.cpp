/*
 * Decides which provider, model, address and key a language-model call uses, and builds the
 * backend for it. resolve_provider picks the kind and reads its vault entry, effective_config
 * fills the gaps from overrides, the environment and built-in defaults, and build_chat_backend
 * turns the result into a backend. The gateway skips effective_config and carries its credentials
 * in a separate part. provider_failure_text words the errors of failed requests.
 */
#include "app_core/commands/llm/providers.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "app_core/settings.hpp"
#include "providers_http/endpoints.hpp"
#include "text/utf8.hpp"

namespace app_core::commands::llm {

// Also serves as the list of providers effective_config accepts: an id without a row here, such as
// the gateway's, gives nullopt and is turned down there. A new provider needs a row before it can
// be used.
std::optional<ProviderDefaults> default_provider_config(std::string_view id) {
    auto defaults = [&](std::string_view model, std::string_view var) {
        return ProviderDefaults{std::string(model), providers_http::default_base_url(id), std::string(var)};
    };
    if (id == "groq") return defaults("llama-3.3-70b-versatile", "GROQ_API_KEY");
    if (id == "openai") return defaults("gpt-4o-mini", "OPENAI_API_KEY");
    if (id == "anthropic") return defaults("claude-sonnet-4-6", "ANTHROPIC_API_KEY");
    if (id == "lm_studio") return defaults("local-model", "");
    if (id == "ollama") return defaults("llama3.1", "");
    return std::nullopt;
}

}  // namespace app_core::commands::llm

namespace app_core::commands::llm {
namespace {

bool filled(const std::optional<std::string>& s) { return s && !s->empty(); }

// A variable that is set but empty, or whose value isn't valid UTF-8, counts as not set, so the
// caller sees a missing key and not a broken one.
std::optional<std::string> environment_key(const std::string& variable) {
    if (variable.empty()) return std::nullopt;
    const char* value = std::getenv(variable.c_str());
    if (!value || *value == '\0' || !text::valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace

// The enumerator's name is the id, so renaming one breaks its match with the strings in
// default_provider_config.
std::string_view kind_id(ProviderKind kind) { return jsonrec::enum_name(kind); }

std::string_view key_source_name(KeySource source) {
    // There is no default case, so compilers that check switches can warn when a new source is
    // added without a name.
    switch (source) {
        case KeySource::Vault: return "vault";
        case KeySource::Environment: return "environment";
        case KeySource::None: break;
    }
    return "none";
}

// Each field is settled on its own, so one result can mix origins: a vault entry with a key but an
// empty address gives the stored key with the default address. The key has no override parameter;
// it comes from the vault first and the environment second.
std::expected<EffectiveConfig, AppError> effective_config(ProviderKind kind, const std::optional<std::string>& model_override,
                                                          const std::optional<std::string>& base_override,
                                                          const std::optional<ProviderConfig>& stored) {
    const auto id = kind_id(kind);
    auto defaults = commands::llm::default_provider_config(id);
    // The kinds without defaults stop here, which makes the later uses of defaults valid.
    if (!defaults)
        return std::unexpected(AppError::config(fmt::format("{} isn't a summary provider. Try: anthropic, openai, lm_studio, ollama", id)));

    EffectiveConfig out;
    if (stored && filled(stored->api_key)) {
        out.api_key = stored->api_key;
        out.key_source = KeySource::Vault;
    } else if (auto env = environment_key(defaults->key_variable)) {
        out.api_key = std::move(env);
        out.key_source = KeySource::Environment;
    }
    // All three choices are existing strings that outlive this line, so the reference binds to one
    // of them without a copy.
    const std::string& base = filled(base_override)                ? *base_override
                              : stored && filled(stored->base_url) ? *stored->base_url
                                                                   : defaults->base_url;
    out.base_url = providers_http::normalize_base_url(id, base);
    // An empty model, given or stored, stays empty.
    out.model = model_override ? *model_override : stored && stored->model ? *stored->model : defaults->model;
    return out;
}

std::expected<ResolvedProvider, AppError> resolve_provider(const state::AppState& app, state::VaultState& vault,
                                                           std::optional<ProviderKind> kind, std::string_view feature_label) {
    // A kind passed by the caller wins; the settings file is read only when there is none.
    if (!kind) kind = settings::load_settings(app.settings_path()).default_summary_provider;
    if (!kind) return std::unexpected(AppError::config(std::string(NO_PROVIDER)));

    // Two layers come back: the outer one fails when the vault can't give its keys, the inner one
    // is empty when it has no entry for this kind. Only the first is an error here, since the key
    // may still come from the environment.
    auto entry = vault.with_keys([&](state::DecryptedKeys& keys) -> std::optional<ProviderConfig> {
        auto it = keys.providers.find(*kind);
        if (it == keys.providers.end()) return std::nullopt;
        return it->second;
    });
    if (!entry) return std::unexpected(entry.error());

    ResolvedProvider out{*kind, std::move(*entry), std::nullopt};
    // The gateway part is present for this kind even without credentials, so the label is kept and
    // the missing setup is reported when a backend is built.
    if (*kind == ProviderKind::tamsu_gateway) {
        GatewayPart gateway{std::nullopt, std::string(feature_label)};
        // Address and key are needed together; with just one of them the credentials stay empty.
        if (out.config && filled(out.config->base_url) && filled(out.config->api_key))
            gateway.credentials = summarize::chat::GatewayCredentials{*out.config->base_url, *out.config->api_key};
        out.gateway = std::move(gateway);
    }
    return out;
}

std::expected<std::unique_ptr<summarize::chat::ChatBackend>, AppError> build_chat_backend(const ResolvedProvider& resolved,
                                                                                           const std::optional<std::string>& model,
                                                                                           providers_http::StopToken stop) {
    if (resolved.kind == ProviderKind::tamsu_gateway) {
        if (!resolved.gateway || !resolved.gateway->credentials) return std::unexpected(AppError::config(std::string(GATEWAY_NOT_SET_UP)));
        return summarize::chat::new_gateway_backend(*resolved.gateway->credentials, resolved.gateway->label, std::move(stop));
    }
    // No address override is passed, so the address is the stored one or the default.
    auto config = effective_config(resolved.kind, model, std::nullopt, resolved.config);
    if (!config) return std::unexpected(config.error());
    // The hosted services can't be called without a key, while the local servers may run without
    // one.
    const bool needs_key =
        resolved.kind == ProviderKind::groq || resolved.kind == ProviderKind::openai || resolved.kind == ProviderKind::anthropic;
    if (needs_key && !config->api_key) {
        const auto defaults = commands::llm::default_provider_config(kind_id(resolved.kind));
        return std::unexpected(AppError::config(fmt::format("{} not set and no vault entry", defaults->key_variable)));
    }
    auto backend = summarize::chat::new_chat_backend(resolved.kind != ProviderKind::anthropic, std::move(config->api_key),
                                                     std::move(config->base_url), std::move(config->model),
                                                     resolved.kind == ProviderKind::lm_studio, std::move(stop));
    if (!backend) return std::unexpected(AppError::config(fmt::format("chat completer: {}", backend.error().message())));
    return std::move(*backend);
}

// A transport failure has no status or body to show, so its own error text is used, as in "Summary
// failed: couldn't reach the AI provider." followed by the cause. The other failures are worded
// from the address, status and body.
AppError provider_failure_text(bool is_gateway, std::string_view label, const summarize::error::RequestFailure& failure) {
    if (failure.kind == summarize::error::RequestFailure::Kind::Transport)
        return AppError::provider(fmt::format("{} failed: couldn't reach {}. {}", label, is_gateway ? "Tamsu Cloud" : "the AI provider",
                                              failure.error));
    return AppError::provider(summarize::error::status_message(label, failure.url, failure.status, failure.body));
}

}  // namespace app_core::commands::llm
