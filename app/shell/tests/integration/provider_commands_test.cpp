// The provider commands as a page calls them: rows in provider order with the gateway row always
// present, the field merge of set_provider, the status sentences, which key and address the model
// listing uses, and no key in any answer, event or log line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_core/settings.hpp"
#include "support/log_capture.hpp"
#include "support/shell_app.hpp"
#include "testing/fake_provider.hpp"

namespace {

using tamsu_app::test::PASSPHRASE;

using nlohmann::json;
using tamsu_app::test::error_of;
using tamsu_app::test::ShellApp;

constexpr std::string_view GATEWAY_ROW = R"({"name":"tamsu_gateway","has_key":false,"model":null,"base_url":null})";

std::string set(ShellApp& s, std::string_view provider, const json& config) {
    return s.run("set_provider", json{{"provider", provider}, {"config", config}}.dump());
}

void choose(ShellApp& s, std::optional<records::ProviderKind> kind) {
    records::Settings settings;
    settings.default_summary_provider = kind;
    ASSERT_TRUE(app_core::settings::save_settings(settings, s.state->settings_path()));
}

TEST(ProviderCommands, ListAndSetFollowTheMergeRules) {
    app_core_test::LogCapture logs;
    ShellApp s;
    EXPECT_EQ(error_of(s.run("list_providers"))["kind"], "VaultLocked");
    EXPECT_EQ(error_of(set(s, "openai", {{"api_key", "sk-secret-1"}}))["kind"], "VaultLocked");
    ASSERT_EQ(s.run("init_vault", std::string(PASSPHRASE)), "null");

    struct Step {
        std::string what, provider;
        json config;
        std::string listed;  // list_providers after the step
    };
    const std::vector<Step> steps{
        {"no entry: the gateway row alone", "", nullptr, "[" + std::string(GATEWAY_ROW) + "]"},
        {"a key and a model", "openai", {{"api_key", "sk-secret-1"}, {"model", "gpt"}},
         R"([{"name":"openai","has_key":true,"model":"gpt","base_url":null},)" + std::string(GATEWAY_ROW) + "]"},
        {"groq sorts first", "groq", json::array({"gsk-secret-2", nullptr, "http://g.test/v1"}),
         R"([{"name":"groq","has_key":true,"model":null,"base_url":"http://g.test/v1"},{"name":"openai","has_key":true,"model":"gpt","base_url":null},)" +
             std::string(GATEWAY_ROW) + "]"},
        {"null key keeps it, a model replaces", "openai", {{"api_key", nullptr}, {"model", "gpt-2"}},
         R"([{"name":"groq","has_key":true,"model":null,"base_url":"http://g.test/v1"},{"name":"openai","has_key":true,"model":"gpt-2","base_url":null},)" +
             std::string(GATEWAY_ROW) + "]"},
        {"an empty key removes it, empty texts replace", "openai", {{"api_key", ""}, {"model", ""}, {"base_url", ""}},
         R"([{"name":"groq","has_key":true,"model":null,"base_url":"http://g.test/v1"},{"name":"openai","has_key":false,"model":"","base_url":""},)" +
             std::string(GATEWAY_ROW) + "]"},
        {"a stored gateway row is not doubled", "tamsu_gateway", {{"base_url", "http://gw.test"}},
         R"([{"name":"groq","has_key":true,"model":null,"base_url":"http://g.test/v1"},{"name":"openai","has_key":false,"model":"","base_url":""},{"name":"tamsu_gateway","has_key":false,"model":null,"base_url":"http://gw.test"}])"},
    };
    for (const auto& step : steps) {
        if (!step.provider.empty()) {
            EXPECT_EQ(set(s, step.provider, step.config), "null") << step.what;
        }
        EXPECT_EQ(s.run("list_providers"), step.listed) << step.what;
    }
    // Sealed again: a lock and unlock reads the same rows back.
    EXPECT_EQ(s.run("lock_vault"), "null");
    EXPECT_EQ(s.run("unlock_vault", std::string(PASSPHRASE)), "null");
    EXPECT_EQ(s.run("list_providers"), steps.back().listed);

    EXPECT_EQ(error_of(set(s, "mistral", {{"api_key", "k"}})),
              "invalid args `provider` for command `set_provider`: unknown variant `mistral`, expected one of `groq`, `openai`, "
              "`anthropic`, `lm_studio`, `ollama`, `tamsu_gateway`");

    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    for (const auto& [event, payload] : s.events()) EXPECT_EQ(payload.find("secret"), std::string::npos) << event;
}

TEST(ProviderCommands, StatusNamesWhatIsMissing) {
    ShellApp s;
    ASSERT_EQ(s.run("init_vault", std::string(PASSPHRASE)), "null");
    struct Row {
        std::string what;
        std::optional<records::ProviderKind> chosen;
        std::optional<json> anthropic_entry;
        bool lock;
        std::string status;
    };
    const std::vector<Row> rows{
        {"none chosen", std::nullopt, std::nullopt, false,
         R"({"state":"None","provider":null,"hint":"No AI provider selected. Pick one in Settings → Providers, or use the Copy buttons to paste into an LLM yourself."})"},
        {"ollama needs no entry", records::ProviderKind::ollama, std::nullopt, false, R"({"state":"Configured","provider":"ollama","hint":null})"},
        {"anthropic without an entry", records::ProviderKind::anthropic, std::nullopt, false,
         R"({"state":"Missing","provider":"anthropic","hint":"Add an API key for anthropic in Settings → Providers."})"},
        {"anthropic with a key", records::ProviderKind::anthropic, json{{"api_key", "sk-ant-secret"}}, false,
         R"({"state":"Configured","provider":"anthropic","hint":null})"},
        {"anthropic, key removed", records::ProviderKind::anthropic, json{{"api_key", ""}}, false,
         R"({"state":"Missing","provider":"anthropic","hint":"Add an API key for anthropic in Settings → Providers."})"},
        {"locked", records::ProviderKind::groq, std::nullopt, true,
         R"({"state":"VaultLocked","provider":"groq","hint":"Unlock the vault to check provider status."})"},
    };
    for (const auto& r : rows) {
        choose(s, r.chosen);
        if (r.anthropic_entry) {
            ASSERT_EQ(set(s, "anthropic", *r.anthropic_entry), "null");
        }
        if (r.lock) {
            ASSERT_EQ(s.run("lock_vault"), "null");
        }
        EXPECT_EQ(s.run("summary_provider_status"), r.status) << r.what;
    }
}

TEST(ProviderCommands, ModelListingUsesTheStoredKeyOnlyAtTheStoredAddress) {
    ShellApp s;
    ASSERT_EQ(s.run("init_vault", std::string(PASSPHRASE)), "null");
    testing_support::FakeProvider stored, typed;
    stored.on("GET", "/v1/models", {testing_support::model_list_reply({"m-a", "m-b"})});
    typed.on("GET", "/v1/models", {testing_support::model_list_reply({"t-1"})});
    ASSERT_EQ(set(s, "openai", {{"api_key", "sk-stored-secret"}, {"base_url", stored.base_url() + "/v1"}}), "null");

    auto list = [&](const json& key, const json& url) {
        return s.run("list_provider_models", json{{"provider", "openai"}, {"apiKey", key}, {"baseUrl", url}}.dump());
    };
    auto auth_of_last = [](const testing_support::FakeProvider& f) {
        const auto requests = f.requests();
        return requests.empty() ? std::string("<none>") : requests.back().header("Authorization").value_or("");
    };
    EXPECT_EQ(list("", nullptr), R"(["m-a","m-b"])");
    EXPECT_EQ(auth_of_last(stored), "Bearer sk-stored-secret");
    EXPECT_EQ(list("sk-typed", ""), R"(["m-a","m-b"])");
    EXPECT_EQ(auth_of_last(stored), "Bearer sk-typed");
    // An address typed on the page never receives the stored key.
    EXPECT_EQ(list(nullptr, typed.base_url() + "/v1"), R"(["t-1"])");
    EXPECT_EQ(auth_of_last(typed), "");
    EXPECT_EQ(list("sk-typed", typed.base_url() + "/v1"), R"(["t-1"])");
    EXPECT_EQ(auth_of_last(typed), "Bearer sk-typed");

    typed.on("GET", "/v1/models", {testing_support::status_reply(401, "bad key")});
    const auto failed = error_of(list("sk-typed", typed.base_url() + "/v1"));
    EXPECT_EQ(failed["kind"], "Provider") << failed;
    EXPECT_EQ(failed.dump().find("sk-typed"), std::string::npos) << failed;
    EXPECT_EQ(error_of(s.run("list_provider_models", R"({"provider":"tamsu_gateway","apiKey":null,"baseUrl":null})"))["message"],
              "provider: no default base URL for provider tamsu_gateway; supply one");
}

}  // namespace
