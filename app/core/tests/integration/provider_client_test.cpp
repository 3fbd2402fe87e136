// The summary's chat client for each provider kind, over the real wire: a loopback server stands for
// every base URL and records the credential each client sends.
#include <gtest/gtest.h>

#include "app_core/commands/llm/provider_client.hpp"
#include "support/provider_fakes.hpp"
#include "support/scoped_env.hpp"
#include "testing/fake_provider.hpp"
#include "testing/log_lines.hpp"

using app_core::error::ErrorKind;
using app_core::commands::llm::GatewayConnection;
using app_core::commands::llm::resolve_provider;
using app_core_test::ScopedEnv;
using app_core_test::serve_all;
using app_core_test::variable_of;
using records::ProviderConfig;
using records::ProviderKind;
using testing_support::FakeProvider;
using Json = nlohmann::json;

namespace {

// Both keys begin with "sk-", so one search for that prefix in the serialized summary catches
// either of them. The differing tails let the header checks tell which source the client took its
// credential from.
const std::string VAULT_KEY = "sk-vault-CCCC3333";
const std::string ENV_KEY = "sk-env-DDDD4444";
const Json SUMMARY = Json::parse(R"({"tldr":"Ship on Friday.","action_items":[],"decisions":[],"open_questions":[],"key_topics":[]})");
// The bare detail text, as compared with detail() in the first test. message() puts "config: " in
// front of it, which the second test adds by hand.
const std::string GATEWAY_MISSING = "Tamsu Cloud isn't set up \u2014 select it in Settings \u2192 Providers.";

summarize::SummaryInputs inputs() {
    summarize::SummaryInputs in;
    in.session_id = "s-1";
    in.transcript = "Ana: we ship on Friday.";
    return in;
}

// The numeric values go into the failure label: "groq key 1 env 2" is an empty vault key with the
// variable unset.
enum class Key { Set, Empty, Absent };
enum class Env { Set, Empty, Unset };

// Keeps an empty stored key apart from an absent one. The expectations below treat both as no key,
// so a client that sent the empty string as a credential would fail here.
std::optional<std::string> key_text(Key k, const std::string& value) {
    if (k == Key::Set) return value;
    if (k == Key::Empty) return std::string();
    return std::nullopt;
}

}  // namespace

// Six kinds × the vault entry's key (set, empty, absent) × the kind's environment variable (set,
// empty, unset): one summary request through the built client. groq, openai and anthropic take the
// vault key, else the variable; lm_studio only a vault key (OPENAI_API_KEY is OpenAI's credential);
// ollama never a key; the gateway needs its connection, which exists here only with a stored key.
TEST(ProviderClient, CredentialEachKindSendsAndTheNamesItReports) {
    // Six kinds times three key states times three variable states make 54 cases.
    const ProviderKind kinds[] = {ProviderKind::groq,      ProviderKind::openai, ProviderKind::anthropic,
                                  ProviderKind::lm_studio, ProviderKind::ollama, ProviderKind::tamsu_gateway};
    // Made before the loops so that it also holds what the failing cases logged; the lines are
    // searched for both keys once the loops are done.
    testing_support::LogLines logs;
    for (auto kind : kinds) {
        for (auto key : {Key::Set, Key::Empty, Key::Absent}) {
            for (auto env : {Env::Set, Env::Empty, Env::Unset}) {
                const std::string id(app_core::commands::llm::kind_id(kind));
                const std::string what = id + " key " + std::to_string(int(key)) + " env " + std::to_string(int(env));
                // A new server for each case, so a request count of 0 or 1 speaks for this case
                // alone.
                FakeProvider fake;
                serve_all(fake, SUMMARY);
                // The host's own variables must not reach a case, nor may another kind's key be
                // picked up by mistake. This has to come before the next override, which puts back
                // the one variable under test.
                ScopedEnv clear{{"GROQ_API_KEY", std::nullopt}, {"OPENAI_API_KEY", std::nullopt}, {"ANTHROPIC_API_KEY", std::nullopt}};
                // An empty string leaves the variable defined without content, while nullopt
                // removes it. Both must count as no key.
                ScopedEnv set{{variable_of(kind), env == Env::Set ? std::optional(ENV_KEY) : env == Env::Empty ? std::optional<std::string>("") : std::nullopt}};

                ProviderConfig entry;
                entry.api_key = key_text(key, VAULT_KEY);
                entry.base_url = fake.base_url() + "/v1";
                // The connection carries the server's root without "/v1", unlike the entry above.
                // The path checked further down shows that the gateway client builds its route
                // from this root and not from the entry's base_url.
                std::optional<GatewayConnection> gateway;
                if (key == Key::Set) gateway = GatewayConnection{{fake.base_url(), VAULT_KEY}, "summary"};

                // The expected credential, or the expected failure.
                std::optional<std::string> sent;
                // If neither sent nor failure gets a value, the client must be built and must send
                // no credential, as for ollama or for lm_studio without a vault key.
                std::optional<std::string> failure;
                const bool vault_key = key == Key::Set;
                const bool env_key = env == Env::Set;
                switch (kind) {
                    case ProviderKind::groq:
                    case ProviderKind::openai:
                    case ProviderKind::anthropic:
                        // The vault key wins when both are set. With an empty vault key and a set
                        // variable the expected credential is ENV_KEY; with both empty, the
                        // failure names the variable.
                        if (vault_key || env_key)
                            sent = vault_key ? VAULT_KEY : ENV_KEY;
                        else
                            failure = std::string(variable_of(kind)) + " not set and no vault entry";
                        break;
                    // A missing key is no failure here, whatever the variable holds: sent stays
                    // empty and the request must go out without an authorization header.
                    case ProviderKind::lm_studio:
                        if (vault_key) sent = VAULT_KEY;
                        break;
                    case ProviderKind::ollama: break;
                    case ProviderKind::tamsu_gateway:
                        if (vault_key)
                            sent = VAULT_KEY;
                        else
                            failure = GATEWAY_MISSING;
                        break;
                }

                auto client = resolve_provider(kind, "m-asked", entry.base_url, entry, gateway);
                // A missing credential has to surface while the client is being built, before
                // anything goes over the wire. There is no client to go on with, so the case ends
                // here.
                if (failure) {
                    ASSERT_FALSE(client) << what;
                    EXPECT_EQ(client.error().kind(), ErrorKind::Config) << what;
                    EXPECT_EQ(client.error().detail(), *failure) << what;
                    EXPECT_EQ(fake.request_count(), 0u) << what;
                    continue;
                }
                ASSERT_TRUE(client) << what << ": " << client.error().message();
                const std::string model = kind == ProviderKind::tamsu_gateway ? "tamsu" : "m-asked";
                EXPECT_EQ((*client)->provider_name(), id) << what;
                EXPECT_EQ((*client)->model(), model) << what;

                auto summary = (*client)->summarize(inputs(), 1700000000);
                ASSERT_TRUE(summary) << what << ": " << summary.error().message();
                EXPECT_EQ(summary->provider, id) << what;
                EXPECT_EQ(summary->model, model) << what;
                // The serialized summary is checked for credentials too, because it leaves the
                // client along with the answer.
                const auto answer = summary->to_json_pretty();
                ASSERT_TRUE(answer);
                EXPECT_EQ(answer->find("sk-"), std::string::npos) << what;

                // Fatal on purpose: the next line takes element 0, and a second request would mean
                // that the client had sent its credential more than once.
                ASSERT_EQ(fake.request_count(), 1u) << what;
                const auto request = fake.requests().at(0);
                // The key travels bare in x-api-key for this kind and behind "Bearer " for the
                // others. The opposite header must be absent as well, so that a key isn't sent
                // twice in two forms.
                if (kind == ProviderKind::anthropic) {
                    EXPECT_EQ(request.header("x-api-key"), sent) << what;
                    EXPECT_FALSE(request.header("authorization")) << what;
                } else {
                    // Without a credential the header itself must be missing; a bare "Bearer "
                    // would fail the comparison with nullopt.
                    EXPECT_EQ(request.header("authorization"), sent ? std::optional("Bearer " + *sent) : std::nullopt) << what;
                    EXPECT_FALSE(request.header("x-api-key")) << what;
                }
                const auto body = Json::parse(request.body);
                if (kind == ProviderKind::tamsu_gateway) {
                    EXPECT_EQ(request.path, "/api/gateway/v1/chat/completions") << what;
                    EXPECT_EQ(request.header("x-tamsu-task"), "summary") << what;
                } else {
                    EXPECT_EQ(body["model"], "m-asked") << what;
                }
            }
        }
    }
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.find(VAULT_KEY), std::string::npos) << line;
        EXPECT_EQ(line.find(ENV_KEY), std::string::npos) << line;
    }
}

// Without an asked model the stored model is used, else the kind's default; the gateway ignores both
// and reports "tamsu"; its missing connection fails even when the vault holds an entry for it.
TEST(ProviderClient, ModelChoiceAndGatewayRules) {
    // With the variables gone, a key can come from the entry alone, and the cases do not depend on
    // the machine they run on.
    ScopedEnv clear{{"GROQ_API_KEY", std::nullopt}, {"OPENAI_API_KEY", std::nullopt}, {"ANTHROPIC_API_KEY", std::nullopt}};
    ProviderConfig stored;
    stored.api_key = VAULT_KEY;
    stored.model = "stored-m";
    // A null asked falls through to the entry's model and then to the kind's default. A null entry
    // means that the vault holds nothing for the kind, which ollama and lm_studio accept because
    // they need no key.
    struct Case {
        ProviderKind kind;
        std::optional<std::string> asked;
        std::optional<ProviderConfig> entry;
        std::string model;
    };
    const Case cases[] = {
        {ProviderKind::openai, std::nullopt, stored, "stored-m"},
        {ProviderKind::groq, std::nullopt, ProviderConfig{VAULT_KEY, std::nullopt, std::nullopt}, "llama-3.3-70b-versatile"},
        {ProviderKind::anthropic, std::string(), stored, ""},  // an empty asked model stays empty
        {ProviderKind::ollama, std::nullopt, std::nullopt, "llama3.1"},
        {ProviderKind::lm_studio, std::nullopt, std::nullopt, "local-model"},
    };
    for (const auto& c : cases) {
        auto client = resolve_provider(c.kind, c.asked, std::nullopt, c.entry, std::nullopt);
        ASSERT_TRUE(client) << client.error().message();
        EXPECT_EQ((*client)->model(), c.model);
    }

    // No request is sent in this part, so nothing has to listen at this URL. The asked model, the
    // other base URL and the stored entry are passed along to show that they leave the reported
    // model at "tamsu".
    const GatewayConnection gateway{{"http://127.0.0.1:9/", VAULT_KEY}, "summary"};
    auto gw = resolve_provider(ProviderKind::tamsu_gateway, "gpt-x", "http://elsewhere/v1", stored, gateway);
    ASSERT_TRUE(gw);
    EXPECT_EQ((*gw)->model(), "tamsu");
    EXPECT_EQ((*gw)->provider_name(), "tamsu_gateway");
    // The stored entry has a key, yet it can't stand in for the connection.
    auto missing = resolve_provider(ProviderKind::tamsu_gateway, std::nullopt, std::nullopt, stored, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "config: " + GATEWAY_MISSING);
}
