/*
 * Drives provider resolution, chat sending and model listing against a local HTTP fake, then
 * checks the request that arrived or the exact error text. The key tests store a ProviderConfig in
 * a Profile's vault and chain resolve_provider, build_chat_backend and send, so a key travels from
 * the vault or the environment into a request header. The listing tests pass list_provider_models
 * the vault together with whatever key and address were typed. Each test builds its own Profile
 * and fakes; the process environment is the state they share, so the header test pins the key
 * variables for each case.
 */
#include <gtest/gtest.h>

#include "app_core/commands/llm/providers.hpp"
#include "support/provider_fakes.hpp"
#include "support/scoped_env.hpp"
#include "testing/fake_provider.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

using namespace app_core::commands::llm;
using app_core::error::ErrorKind;
using app_core_test::ScopedEnv;
using app_core_test::serve_all;
using app_core_test::variable_of;
using records::ProviderKind;
using testing_support::FakeProvider;
using testing_support::FakeReply;
using Json = nlohmann::json;

namespace {

// The two keys differ so that a received header tells which source won.
const std::string VAULT_KEY = "sk-vault-AAAA1111";
const std::string ENV_KEY = "sk-env-BBBB2222";
const Json SCHEMA = Json::parse(R"({"type":"object"})");

// dir comes first because app is built from its path; as members are destroyed in reverse order,
// the directory also outlives app.
struct Profile {
    testing_support::TempDir dir;
    app_core::state::AppState app{dir / "profile"};
    app_core::state::VaultState vault;
};

}  // namespace

// Six kinds × a vault key or not × the kind's environment variable or not: which header the
// provider received. lm_studio takes no key from OPENAI_API_KEY; the gateway needs its stored key.
TEST(ProviderKeys, HeaderEachKindSends) {
    // What one case must show. An empty header value means the header must be absent; when error
    // is set, the headers aren't looked at.
    struct Expect {
        std::optional<std::string> authorization;
        std::optional<std::string> x_api_key;
        std::optional<std::string> error;  // the build error's text instead of a request
    };
    const auto bearer = [](const std::string& k) { return std::optional<std::string>("Bearer " + k); };
    const std::string gateway_missing = "Tamsu Cloud isn't set up — select it in Settings → Providers.";
    // The four expectations stand in the order of combos below.
    struct Row {
        ProviderKind kind;
        Expect vault_env, vault_only, env_only, neither;
    };
    // For each kind the first two columns are equal: a stored key wins over the environment
    // variable. Groq with both set sends Bearer and the vault key; with the variable alone it
    // sends Bearer and the environment key. Anthropic carries the bare key in x-api-key, without
    // the word Bearer.
    const Row rows[] = {
        {ProviderKind::groq, {bearer(VAULT_KEY), {}, {}}, {bearer(VAULT_KEY), {}, {}}, {bearer(ENV_KEY), {}, {}},
         {{}, {}, "GROQ_API_KEY not set and no vault entry"}},
        {ProviderKind::openai, {bearer(VAULT_KEY), {}, {}}, {bearer(VAULT_KEY), {}, {}}, {bearer(ENV_KEY), {}, {}},
         {{}, {}, "OPENAI_API_KEY not set and no vault entry"}},
        {ProviderKind::anthropic, {{}, VAULT_KEY, {}}, {{}, VAULT_KEY, {}}, {{}, ENV_KEY, {}}, {{}, {}, "ANTHROPIC_API_KEY not set and no vault entry"}},
        {ProviderKind::lm_studio, {bearer(VAULT_KEY), {}, {}}, {bearer(VAULT_KEY), {}, {}}, {{}, {}, {}}, {{}, {}, {}}},
        {ProviderKind::ollama, {bearer(VAULT_KEY), {}, {}}, {bearer(VAULT_KEY), {}, {}}, {{}, {}, {}}, {{}, {}, {}}},
        {ProviderKind::tamsu_gateway, {bearer(VAULT_KEY), {}, {}}, {bearer(VAULT_KEY), {}, {}}, {{}, {}, gateway_missing},
         {{}, {}, gateway_missing}},
    };
    // Created before the loop so that the search at the end covers the log lines of all the cases.
    testing_support::LogLines logs;
    for (const auto& row : rows) {
        // combos and expects are matched by index: entry 1 is {true, false}, a vault key without
        // the variable, and picks vault_only. Reordering one array means reordering the other.
        const std::pair<bool, bool> combos[] = {{true, true}, {true, false}, {false, true}, {false, false}};
        const Expect* expects[] = {&row.vault_env, &row.vault_only, &row.env_only, &row.neither};
        for (int i = 0; i < 4; ++i) {
            const auto [with_vault, with_env] = combos[i];
            const Expect& want = *expects[i];
            const std::string what = std::string(kind_id(row.kind)) + (with_vault ? " vault" : "") + (with_env ? " env" : "");
            FakeProvider fake;
            serve_all(fake, Json::parse(R"({"ok":1})"));
            // Unsets the three key variables, so a key from the developer's shell can't reach a
            // case. kind_env has to come second, or this line would wipe out the value it sets.
            ScopedEnv env{{"GROQ_API_KEY", std::nullopt}, {"OPENAI_API_KEY", std::nullopt}, {"ANTHROPIC_API_KEY", std::nullopt}};
            ScopedEnv kind_env{{variable_of(row.kind), with_env ? std::optional<std::string>(ENV_KEY) : std::nullopt}};
            Profile p;
            app_core::state::DecryptedKeys keys;
            ProviderConfig entry;
            // The gateway is configured with the bare server address, the other kinds with a base
            // that ends in /v1.
            entry.base_url = row.kind == ProviderKind::tamsu_gateway ? fake.base_url() : fake.base_url() + "/v1";
            // The entry is stored even without a key, so that the request still goes to the fake
            // and the key is the one thing missing.
            if (with_vault) entry.api_key = VAULT_KEY;
            keys.providers[row.kind] = entry;
            p.vault.store_keys(keys);

            auto resolved = resolve_provider(p.app, p.vault, row.kind, "summary");
            ASSERT_TRUE(resolved) << what;
            auto backend = build_chat_backend(*resolved);
            // A missing key is reported when the backend is built, not when it sends, so the fake
            // must have seen no request.
            if (want.error) {
                ASSERT_FALSE(backend) << what;
                EXPECT_EQ(backend.error().detail(), *want.error) << what;
                EXPECT_EQ(fake.request_count(), 0u) << what;
                continue;
            }
            ASSERT_TRUE(backend) << what << ": " << backend.error().message();
            auto value = (*backend)->send("s", "u", "emit_summary", SCHEMA);
            ASSERT_TRUE(value) << what << ": " << value.error().message();
            ASSERT_EQ(fake.request_count(), 1u) << what;
            const auto req = fake.requests().at(0);
            EXPECT_EQ(req.header("authorization"), want.authorization) << what;
            EXPECT_EQ(req.header("x-api-key"), want.x_api_key) << what;
            // The task name given to resolve_provider travels to the gateway in this header.
            if (row.kind == ProviderKind::tamsu_gateway) {
                EXPECT_EQ(req.header("x-tamsu-task"), "summary");
            }
        }
    }
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.find(VAULT_KEY), std::string::npos) << line;
        EXPECT_EQ(line.find(ENV_KEY), std::string::npos) << line;
    }
}

// The model passed to build_chat_backend replaces the stored one in the request body, and a 404
// becomes a message that opens with the tool name given to send.
TEST(ProviderKeys, ChapterModelOverrideAndFailureTexts) {
    FakeProvider fake;
    fake.on("POST", "/v1/chat/completions", {testing_support::status_reply(404, "model not found")});
    Profile p;
    app_core::state::DecryptedKeys keys;
    ProviderConfig entry;
    entry.base_url = fake.base_url() + "/v1";
    entry.model = "stored-model";
    keys.providers[ProviderKind::ollama] = entry;
    p.vault.store_keys(keys);
    auto resolved = resolve_provider(p.app, p.vault, ProviderKind::ollama, "chapters");
    ASSERT_TRUE(resolved);
    auto backend = build_chat_backend(*resolved, std::string("chapter-model"));
    ASSERT_TRUE(backend);
    auto r = (*backend)->send("s", "u", "emit_chapters", SCHEMA);
    ASSERT_FALSE(r);
    // without_prefix takes the fake's own path prefix out of the message, so it can be compared
    // with a fixed path.
    EXPECT_EQ(fake.without_prefix(r.error().message()),
              "emit_chapters failed: the endpoint or model wasn't found — check the base URL and model id (HTTP 404 from /v1/chat/completions) — "
              "model not found");
    EXPECT_NE(fake.requests().at(0).body.find(R"("model":"chapter-model")"), std::string::npos);
}

// Both configurations build a backend without complaint; the refusal comes from send.
TEST(ProviderKeys, KeysAreNotSentInTheClearOffTheMachine) {
    Profile p;
    app_core::state::DecryptedKeys keys;
    ProviderConfig entry;
    // The .invalid domain is reserved and never resolves, so the test can't reach a real host.
    entry.base_url = "http://models.example.invalid/v1";
    entry.api_key = VAULT_KEY;
    keys.providers[ProviderKind::openai] = entry;
    p.vault.store_keys(keys);
    auto backend = build_chat_backend(*resolve_provider(p.app, p.vault, ProviderKind::openai, "summary"));
    ASSERT_TRUE(backend);
    auto r = (*backend)->send("s", "u", "emit_summary", SCHEMA);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "http error: refusing to send an API key over plain HTTP to models.example.invalid");

    ProviderConfig broken;
    broken.base_url = "http://127.0.0.1:9/v1";
    // The base is a loopback address this time, so the failure comes from the value itself: CR LF
    // would end the Authorization line and begin another header. The error names the header, not
    // the value.
    broken.api_key = VAULT_KEY + "\r\nX-Injected: 1";
    keys.providers[ProviderKind::openai] = broken;
    p.vault.store_keys(keys);
    auto bad = (*build_chat_backend(*resolve_provider(p.app, p.vault, ProviderKind::openai, "summary")))->send("s", "u", "t", SCHEMA);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "http error: invalid value for HTTP header Authorization");
}

TEST(ListProviderModels, StoredValuesAndTheirOwnAddress) {
    FakeProvider stored_server;
    FakeProvider typed_server;
    for (auto* f : {&stored_server, &typed_server}) {
        // Served as m2, m1 and expected as m1, m2: the result is sorted, not in the provider's
        // order.
        f->on("GET", "/v1/models", {testing_support::model_list_reply({"m2", "m1"})});
        // A 401 still shows that the chat endpoint exists, so the listing succeeds; the 404 in
        // FailureTexts makes it fail.
        f->on("POST", "/v1/chat/completions", {testing_support::status_reply(401)});
    }
    Profile p;
    app_core::state::DecryptedKeys keys;
    ProviderConfig entry;
    entry.base_url = stored_server.base_url();
    entry.api_key = VAULT_KEY;
    keys.providers[ProviderKind::ollama] = entry;
    p.vault.store_keys(keys);

    // Stored base and key; an empty apiKey falls back to the stored one; /v1 is appended for both requests.
    auto models = list_provider_models(p.vault, ProviderKind::ollama, std::string(), std::nullopt);
    ASSERT_TRUE(models) << models.error().message();
    EXPECT_EQ(*models, (std::vector<std::string>{"m1", "m2"}));
    // One listing makes two requests here: the GET for the models, then a POST that probes the
    // chat endpoint.
    ASSERT_EQ(stored_server.request_count(), 2u);
    EXPECT_EQ(stored_server.requests()[0].path, "/v1/models");
    EXPECT_EQ(stored_server.requests()[1].path, "/v1/chat/completions");
    for (const auto& r : stored_server.requests()) EXPECT_EQ(r.header("authorization"), "Bearer " + VAULT_KEY);

    // The stored base URL typed again still gets the stored key.
    ASSERT_TRUE(list_provider_models(p.vault, ProviderKind::ollama, std::nullopt, stored_server.base_url() + "/v1/"));
    // The typed form ends in /v1/ and the stored one doesn't, so the match can't be a plain string
    // comparison.
    EXPECT_EQ(stored_server.requests().back().header("authorization"), "Bearer " + VAULT_KEY);

    // Another address typed on the page gets no stored key, only one typed with it.
    ASSERT_TRUE(list_provider_models(p.vault, ProviderKind::ollama, std::nullopt, typed_server.base_url()));
    for (const auto& r : typed_server.requests()) EXPECT_FALSE(r.header("authorization"));
    // Has to follow the loop above, which requires that no request to typed_server so far carried
    // a key.
    ASSERT_TRUE(list_provider_models(p.vault, ProviderKind::ollama, std::string("typed-key"), typed_server.base_url()));
    EXPECT_EQ(typed_server.requests().back().header("authorization"), "Bearer typed-key");

    // A locked vault lists with the arguments alone.
    p.vault.clear();
    ASSERT_TRUE(list_provider_models(p.vault, ProviderKind::ollama, std::nullopt, typed_server.base_url()));
}

// Nothing is stored in the vault here, so each call works from its arguments alone.
TEST(ListProviderModels, FailureTexts) {
    FakeProvider fake;
    // The model list itself succeeds under this base; the 404 from the chat probe is what fails
    // the call.
    fake.on("GET", "/api/v1/models", {testing_support::model_list_reply({"m"})});
    fake.on("POST", "/api/v1/chat/completions", {testing_support::status_reply(404)});
    fake.on("GET", "/v1/models", {testing_support::status_reply(401, "bad key")});
    Profile p;

    auto rest = list_provider_models(p.vault, ProviderKind::lm_studio, std::nullopt, fake.base_url() + "/api/v1");
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().kind(), ErrorKind::Provider);
    EXPECT_EQ(rest.error().detail(),
              "this URL has no /chat/completions endpoint (HTTP 404). For LM Studio, use the OpenAI-compatible server base — e.g. "
              "http://127.0.0.1:1234/v1 — not the /api/v1 REST API.");

    auto refused = list_provider_models(p.vault, ProviderKind::groq, std::string("k"), fake.base_url() + "/v1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail(), "provider returned non-success status 401: bad key");
    // groq is never probed.
    EXPECT_EQ(fake.requests().back().method, "GET");

    // No address is typed or stored, and this kind has no default to fall back on.
    auto gateway = list_provider_models(p.vault, ProviderKind::tamsu_gateway, std::nullopt, std::nullopt);
    ASSERT_FALSE(gateway);
    EXPECT_EQ(gateway.error().detail(), "no default base URL for provider tamsu_gateway; supply one");
}
