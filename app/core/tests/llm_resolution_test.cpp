/*
 * Checks the path from picking an AI provider to having a chat backend, or a readable error.
 * resolve_provider settles the kind from its argument or the settings and fetches the entry from
 * the unlocked vault; effective_config ranks overrides, entry, environment and defaults;
 * build_chat_backend turns a resolved provider into a backend or a configuration error. The tests
 * drive these steps separately, with hand-made input for the later ones. Key variables are shared
 * by the whole process, so tests that depend on them clear them first.
 */
#include <gtest/gtest.h>

#include "app_core/commands/llm/providers.hpp"
#include "app_core/settings.hpp"
#include "support/scoped_env.hpp"
#include "testing/temp_dir.hpp"

using namespace app_core::commands::llm;
using app_core::error::ErrorKind;
using app_core_test::ScopedEnv;
using records::ProviderKind;

namespace {

// Absent and empty are different inputs in these tests, so the parts are optional: nullopt means
// the entry has no such field, "" means it was saved blank.
ProviderConfig stored(std::optional<std::string> key, std::optional<std::string> model = std::nullopt,
                      std::optional<std::string> base = std::nullopt) {
    ProviderConfig c;
    c.api_key = std::move(key);
    c.model = std::move(model);
    c.base_url = std::move(base);
    return c;
}

// Clears the three key variables, so that a key set on the machine running the tests can't change
// a result. Callers keep the returned object in a local for the length of the check.
ScopedEnv no_keys() {
    return ScopedEnv{{"GROQ_API_KEY", std::nullopt}, {"OPENAI_API_KEY", std::nullopt}, {"ANTHROPIC_API_KEY", std::nullopt}};
}

// The order of the members matters: app takes its path from dir, so dir has to be built first and,
// as members are destroyed in reverse, goes last. The vault starts out locked.
struct Profile {
    testing_support::TempDir dir;
    app_core::state::AppState app{dir / "profile"};
    app_core::state::VaultState vault;
};

}  // namespace

TEST(ProviderDefaults, ByExactId) {
    auto groq = app_core::commands::llm::default_provider_config("groq");
    ASSERT_TRUE(groq);
    EXPECT_EQ(groq->model, "llama-3.3-70b-versatile");
    EXPECT_EQ(groq->base_url, "https://api.groq.com/openai/v1");
    EXPECT_EQ(groq->key_variable, "GROQ_API_KEY");
    EXPECT_EQ(app_core::commands::llm::default_provider_config("openai")->key_variable, "OPENAI_API_KEY");
    EXPECT_EQ(app_core::commands::llm::default_provider_config("anthropic")->model, "claude-sonnet-4-6");
    EXPECT_EQ(app_core::commands::llm::default_provider_config("lm_studio")->model, "local-model");
    // An empty variable name means that no environment variable is read for this kind.
    EXPECT_EQ(app_core::commands::llm::default_provider_config("lm_studio")->key_variable, "");
    EXPECT_EQ(app_core::commands::llm::default_provider_config("ollama")->model, "llama3.1");
    EXPECT_FALSE(app_core::commands::llm::default_provider_config("tamsu_gateway"));
    // Ids are matched with their case, so "Groq" is unknown. The gateway above is a real kind but
    // has no defaults either.
    EXPECT_FALSE(app_core::commands::llm::default_provider_config("Groq"));
}

TEST(EffectiveConfig, KeyBaseAndModelOrder) {
    struct Case {
        const char* name;
        ProviderKind kind;
        std::optional<std::string> env;  // the kind's variable (OPENAI_API_KEY for lm_studio)
        std::optional<ProviderConfig> entry;
        std::optional<std::string> model_override;
        std::optional<std::string> base_override;
        std::optional<std::string> key;
        KeySource source;
        std::string base;
        std::string model;
    };
    // For the key, a stored one that isn't empty wins, then a variable that isn't empty, and
    // otherwise there is none; key_source has to name the winner. For the base, a blank override
    // falls through to the stored one and a blank stored one to the default.
    const Case cases[] = {
        {"stored key wins", ProviderKind::groq, "env-k", stored("vault-k"), {}, {}, "vault-k", KeySource::Vault, "https://api.groq.com/openai/v1",
         "llama-3.3-70b-versatile"},
        {"empty stored key falls back", ProviderKind::groq, "env-k", stored(""), {}, {}, "env-k", KeySource::Environment,
         "https://api.groq.com/openai/v1", "llama-3.3-70b-versatile"},
        {"empty variable is no key", ProviderKind::openai, "", std::nullopt, {}, {}, std::nullopt, KeySource::None, "https://api.openai.com/v1",
         "gpt-4o-mini"},
        {"lm_studio reads no variable", ProviderKind::lm_studio, "openai-k", std::nullopt, {}, {}, std::nullopt, KeySource::None,
         "http://127.0.0.1:1234/v1", "local-model"},
        {"ollama uses a stored key", ProviderKind::ollama, {}, stored("ollama-k"), {}, {}, "ollama-k", KeySource::Vault,
         "http://127.0.0.1:11434/v1", "llama3.1"},
        {"stored base, empty stored model", ProviderKind::ollama, {}, stored({}, "", "http://box:11434/"), {}, {}, std::nullopt, KeySource::None,
         "http://box:11434/v1", ""},
        {"empty stored base falls back", ProviderKind::anthropic, {}, stored("a", "claude-x", ""), {}, {}, "a", KeySource::Vault,
         "https://api.anthropic.com/v1", "claude-x"},
        {"overrides win", ProviderKind::openai, {}, stored("k", "stored-m", "https://s/v1"), "over-m", "https://o/v1/", "k", KeySource::Vault,
         "https://o/v1", "over-m"},
        {"empty overrides", ProviderKind::openai, {}, stored("k", "stored-m", "https://s/v1"), "", "", "k", KeySource::Vault, "https://s/v1",
         ""},
    };
    for (const auto& c : cases) {
        // Kinds without a variable of their own fall through to OPENAI_API_KEY. The lm_studio row
        // sets it on purpose, to show that the key is ignored there.
        const char* var = c.kind == ProviderKind::groq ? "GROQ_API_KEY" : c.kind == ProviderKind::anthropic ? "ANTHROPIC_API_KEY" : "OPENAI_API_KEY";
        // Has to come before the next line: the three variables are cleared first, then the one
        // under test is set. In the other order the case's own value would be wiped.
        auto clear = no_keys();
        ScopedEnv env{{var, c.env}};
        auto r = effective_config(c.kind, c.model_override, c.base_override, c.entry);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->api_key, c.key) << c.name;
        EXPECT_EQ(r->key_source, c.source) << c.name;
        // The base is brought to one form: a stored address that ends in a port and a slash gets
        // v1 added, and an override that already ends in v1 and a slash loses just the slash.
        EXPECT_EQ(r->base_url, c.base) << c.name;
        // A model is treated differently from a base: an empty string counts as given. The empty
        // override beats "stored-m" and the empty stored model beats the default, so both rows
        // expect "".
        EXPECT_EQ(r->model, c.model) << c.name;
    }
}

TEST(EffectiveConfig, GatewayHasNoDefaults) {
    // The entry has a key, a model and a base, and the kind is refused all the same, so no stored
    // value makes the gateway pass through here.
    auto r = effective_config(ProviderKind::tamsu_gateway, std::nullopt, std::nullopt, stored("k", "m", "https://g"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Config);
    EXPECT_EQ(r.error().detail(), "tamsu_gateway isn't a summary provider. Try: anthropic, openai, lm_studio, ollama");
}

TEST(ResolveProvider, KindFromSettingsAndTheVault) {
    Profile p;
    // The vault is still locked here and no settings were saved, yet the error is about the
    // missing provider. The kind is settled before the vault is asked; the lock is reported once a
    // kind is known, as the loop below shows.
    auto none = resolve_provider(p.app, p.vault, std::nullopt, "summary");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), ErrorKind::Config);
    EXPECT_EQ(none.error().detail(), "No AI provider configured. Pick one in Settings → Providers.");

    // A locked vault fails before anything else, whatever the kind.
    for (auto kind : {ProviderKind::ollama, ProviderKind::tamsu_gateway})
        EXPECT_EQ(resolve_provider(p.app, p.vault, kind, "summary").error().kind(), ErrorKind::VaultLocked);

    records::Settings settings;
    settings.default_summary_provider = ProviderKind::anthropic;
    std::filesystem::create_directories(p.app.profile_dir());
    ASSERT_TRUE(app_core::settings::save_settings(settings, p.app.settings_path()));
    app_core::state::DecryptedKeys keys;
    keys.providers[ProviderKind::anthropic] = stored("a-key", "claude-x");
    keys.providers[ProviderKind::tamsu_gateway] = stored("g-key", std::nullopt, "https://gw.example");
    // Storing keys is what unlocks the vault, so the calls that follow get past the lock.
    p.vault.store_keys(keys);

    auto fromSettings = resolve_provider(p.app, p.vault, std::nullopt, "summary");
    ASSERT_TRUE(fromSettings);
    EXPECT_EQ(fromSettings->kind, ProviderKind::anthropic);
    EXPECT_EQ(fromSettings->config, stored("a-key", "claude-x"));
    EXPECT_FALSE(fromSettings->gateway);

    // A kind without a vault entry still resolves, with an empty config. That leaves room for a
    // key from the environment; a key missing everywhere is reported when the backend is built.
    auto missing = resolve_provider(p.app, p.vault, ProviderKind::groq, "summary");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->config);

    auto gateway = resolve_provider(p.app, p.vault, ProviderKind::tamsu_gateway, "polish");
    // The gateway's base and key come from its vault entry and travel in a part of their own,
    // which stays empty for the other kinds. The label is the last argument passed on, here
    // "polish".
    ASSERT_TRUE(gateway);
    ASSERT_TRUE(gateway->gateway);
    EXPECT_EQ(gateway->gateway->label, "polish");
    ASSERT_TRUE(gateway->gateway->credentials);
    EXPECT_EQ(gateway->gateway->credentials->base_url, "https://gw.example");
    EXPECT_EQ(gateway->gateway->credentials->api_key, "g-key");
}

TEST(BuildChatBackend, ConfigurationErrors) {
    // Without this a key in the environment could let the first three cases build a backend
    // instead of failing.
    auto clear = no_keys();
    struct Case {
        ResolvedProvider resolved;
        std::string detail;
    };
    // No entry, a blank key and an entry without a key end in the same message, which names the
    // variable to set. For the gateway, missing credentials and a missing gateway part are also
    // reported alike; the key in its config doesn't make up for them.
    const Case cases[] = {
        {{ProviderKind::groq, std::nullopt, std::nullopt}, "GROQ_API_KEY not set and no vault entry"},
        {{ProviderKind::openai, stored(""), std::nullopt}, "OPENAI_API_KEY not set and no vault entry"},
        {{ProviderKind::anthropic, stored(std::nullopt, "m"), std::nullopt}, "ANTHROPIC_API_KEY not set and no vault entry"},
        {{ProviderKind::tamsu_gateway, stored("k", std::nullopt, ""), GatewayPart{std::nullopt, "summary"}},
         "Tamsu Cloud isn't set up — select it in Settings → Providers."},
        {{ProviderKind::tamsu_gateway, std::nullopt, std::nullopt}, "Tamsu Cloud isn't set up — select it in Settings → Providers."},
    };
    for (const auto& c : cases) {
        auto r = build_chat_backend(c.resolved);
        ASSERT_FALSE(r) << c.detail;
        EXPECT_EQ(r.error().kind(), ErrorKind::Config);
        EXPECT_EQ(r.error().detail(), c.detail);
    }
    // The two local kinds have to build with neither an entry nor a key.
    EXPECT_TRUE(build_chat_backend({ProviderKind::lm_studio, std::nullopt, std::nullopt}));
    EXPECT_TRUE(build_chat_backend({ProviderKind::ollama, std::nullopt, std::nullopt}));
}

TEST(ProviderFailureText, TransportAndStatus) {
    using summarize::error::RequestFailure;
    // The flag picks who is named as unreachable, the AI provider in general for false and the
    // gateway for true; the second argument opens the sentence.
    auto t = provider_failure_text(false, "ask", RequestFailure::transport("Connection refused"));
    EXPECT_EQ(t.kind(), ErrorKind::Provider);
    EXPECT_EQ(t.detail(), "ask failed: couldn't reach the AI provider. Connection refused");
    EXPECT_EQ(provider_failure_text(true, "chat", RequestFailure::transport("timed out")).detail(),
              "chat failed: couldn't reach Tamsu Cloud. timed out");
    // For an HTTP status the flag no longer shows: even with true the text speaks of the provider.
    // The code 429 is put into words, followed by the path and the body "x".
    auto s = provider_failure_text(true, "chat", RequestFailure::status_failure("/api/gateway/v1/chat/completions", "x", 429));
    EXPECT_EQ(s.kind(), ErrorKind::Provider);
    EXPECT_EQ(s.detail(), "chat failed: rate limited by the provider — too many requests (HTTP 429 from /api/gateway/v1/chat/completions) — x");
}
