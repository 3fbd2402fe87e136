/*
 * Checks how model lists are fetched and how a server is probed for its chat endpoint, against a
 * fake provider. Listing builds a URL from the provider id and an optional base, sends the key in
 * the form that provider takes, and turns the answer into sorted ids or an error text. Probing
 * sends a tiny chat request to local kinds of server and judges by the status alone. Both
 * normalize the base first, so tests pass it with and without "/v1".
 */
#include <gtest/gtest.h>

#include "providers_http/models.hpp"
#include "testing/fake_provider.hpp"
#include "testing/loopback_ports.hpp"

using namespace providers_http;
using testing_support::FakeProvider;
using testing_support::FakeReply;
using testing_support::model_list_reply;
using testing_support::status_reply;

namespace {
const std::string KEY = "sk-list-0987654321";
const std::string LM_STUDIO_HINT =
    "this URL has no /chat/completions endpoint (HTTP {}). For LM Studio, use the OpenAI-compatible server base — e.g. "
    "http://127.0.0.1:1234/v1 — not the /api/v1 REST API.";

// Fills the status into a copy of the template; 2 is the length of "{}". For 404 the text reads
// "(HTTP 404)".
std::string hint(int status) {
    auto s = LM_STUDIO_HINT;
    return s.replace(s.find("{}"), 2, std::to_string(status));
}
}  // namespace

TEST(ListModels, SortsAndDropsRepeatedIds) {
    FakeProvider fake;
    // Out of order and with "b" twice, so one reply shows both the sorting and the dropping; the
    // extra "object" field is ignored.
    fake.on("GET", "/v1/models", {FakeReply{200, R"({"data":[{"id":"b"},{"id":"a","object":"model"},{"id":"b"}]})"}});
    // The slash at the end must not show up as "//models", or the fake would have no reply for the
    // path.
    auto ids = list_models("openai", KEY, fake.base_url() + "/v1/");
    ASSERT_TRUE(ids) << fmt_provider_error(ids.error());
    EXPECT_EQ(*ids, (std::vector<std::string>{"a", "b"}));
    const auto req = fake.requests().at(0);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.header("authorization"), "Bearer " + KEY);
    EXPECT_FALSE(req.header("x-api-key"));
}

TEST(ListModels, AuthenticationHeadersByKind) {
    struct Case {
        const char* id;
        std::optional<std::string> key;
        std::optional<std::string> authorization;
        std::optional<std::string> x_api_key;
        std::optional<std::string> version;
    };
    // Anthropic takes the key in x-api-key and gets its version header even without a key; the
    // others take a Bearer token. An empty key counts as none: no header is sent, not a bare
    // "Bearer ".
    const Case cases[] = {
        {"anthropic", KEY, std::nullopt, KEY, "2023-06-01"},
        {"anthropic", std::nullopt, std::nullopt, std::nullopt, "2023-06-01"},
        {"groq", KEY, "Bearer " + KEY, std::nullopt, std::nullopt},
        {"groq", std::string(), std::nullopt, std::nullopt, std::nullopt},
        {"ollama", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeProvider fake;
        fake.on("GET", "/v1/models", {model_list_reply({"m"})});
        fake.on("POST", "/v1/chat/completions", {status_reply(400)});
        ASSERT_TRUE(list_models(c.id, c.key, fake.base_url() + "/v1")) << c.id;
        // The list request is the first one the fake records, whatever may follow it.
        const auto req = fake.requests().at(0);
        EXPECT_EQ(req.header("authorization"), c.authorization) << c.id;
        EXPECT_EQ(req.header("x-api-key"), c.x_api_key) << c.id;
        EXPECT_EQ(req.header("anthropic-version"), c.version) << c.id;
    }
}

TEST(ListModels, FailureTexts) {
    FakeProvider fake;
    fake.on("GET", "/v1/models", {status_reply(401, "invalid key")});
    fake.on("GET", "/empty/v1/models", {FakeReply{200, R"({"object":"list"})"}});
    fake.on("GET", "/noid/v1/models", {FakeReply{200, R"({"data":[{"object":"model"}]})"}});
    fake.on("GET", "/html/v1/models", {FakeReply{200, "<html>", "text/html"}});

    auto refused = list_models("openai", KEY, fake.base_url() + "/v1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(fmt_provider_error(refused.error()), "provider returned non-success status 401: invalid key");

    // An error page's text carries its first 500 characters.
    fake.on("GET", "/page/v1/models", {status_reply(503, std::string(5u << 20, 'e'))});
    auto page = list_models("openai", KEY, fake.base_url() + "/page/v1");
    ASSERT_FALSE(page);
    EXPECT_EQ(fmt_provider_error(page.error()), "provider returned non-success status 503: " + std::string(500, 'e') + "… (truncated)");

    // An answer without "data" is an empty list, not an error. The base comes without "/v1" here,
    // which is added for "ollama", so the request reaches "/empty/v1/models".
    EXPECT_EQ(list_models("ollama", std::nullopt, fake.base_url() + "/empty"), std::vector<std::string>{});

    // One entry without an id fails the whole list, and the text names the field that was missing.
    auto no_id = list_models("openai", std::nullopt, fake.base_url() + "/noid/v1");
    ASSERT_FALSE(no_id);
    EXPECT_TRUE(fmt_provider_error(no_id.error()).starts_with("http error: ")) << fmt_provider_error(no_id.error());
    EXPECT_NE(fmt_provider_error(no_id.error()).find("missing field `id`"), std::string::npos);
    // A 200 that is not JSON is reported with kind Http, the same kind as a server that cannot be
    // reached.
    EXPECT_EQ(list_models("openai", std::nullopt, fake.base_url() + "/html/v1").error().kind, ProviderHttpError::Kind::Http);

    // This id has no default base URL, so the caller must give one. An empty string counts as not
    // given and leads to the same text.
    auto gateway = list_models("tamsu_gateway", KEY, std::nullopt);
    ASSERT_FALSE(gateway);
    EXPECT_EQ(fmt_provider_error(gateway.error()), "no default base URL for provider tamsu_gateway; supply one");
    EXPECT_EQ(list_models("tamsu_gateway", KEY, std::string()).error().text, "no default base URL for provider tamsu_gateway; supply one");

    // Kept in a variable so that it lives through the call that uses its port.
    const testing_support::RefusingPort nobody;
    auto unreachable = list_models("openai", std::nullopt, "http://127.0.0.1:" + std::to_string(nobody.port()) + "/v1");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, ProviderHttpError::Kind::Http);
}

TEST(ProbeChatEndpoint, LocalServersOnly) {
    FakeProvider fake;
    fake.on("POST", "/v1/chat/completions", {status_reply(404)});
    // These ids pass without a request. The 404 registered above would make the probe fail if one
    // were sent, and the count below confirms that none was.
    for (const char* id : {"groq", "openai", "anthropic", "tamsu_gateway"})
        EXPECT_TRUE(probe_chat_endpoint(id, fake.base_url(), KEY)) << id;
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST(ProbeChatEndpoint, OnlyNotFoundAndMethodNotAllowedFail) {
    // Only 404 and 405 say that the endpoint is not there. A 401, 422 or even 500 shows that
    // something answers at that path, so the probe passes.
    const std::pair<int, bool> cases[] = {{200, true}, {400, true}, {401, true}, {422, true}, {500, true}, {404, false}, {405, false}};
    for (const auto& [status, ok] : cases) {
        FakeProvider fake;
        fake.on("POST", "/v1/chat/completions", {status_reply(status, "x")});
        auto r = probe_chat_endpoint("lm_studio", fake.base_url(), KEY);
        EXPECT_EQ(r.has_value(), ok) << status;
        if (!ok) {
            EXPECT_EQ(fmt_provider_error(r.error()), hint(status));
        }
        const auto req = fake.requests().at(0);
        EXPECT_EQ(req.path, "/v1/chat/completions");
        // The body is compared as exact text, field order included. It names no model, and
        // max_tokens of 1 keeps the cost small should the server really answer.
        EXPECT_EQ(req.body, R"({"messages":[{"role":"user","content":"ping"}],"max_tokens":1})");
        EXPECT_EQ(req.header("content-type"), "application/json");
        EXPECT_EQ(req.header("authorization"), "Bearer " + KEY);
    }
}

// "/api/v1/" already holds a "v1" segment, so only the slash at the end is dropped and the request
// goes to "/api/v1/chat/completions". The 404 there brings the hint that explains the wrong base.
TEST(ProbeChatEndpoint, LmStudioRestBaseKeepsItsPath) {
    FakeProvider fake;
    fake.on("POST", "/api/v1/chat/completions", {status_reply(404)});
    auto r = probe_chat_endpoint("lm_studio", fake.base_url() + "/api/v1/", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, hint(404));
    // Without a key the probe sends no Authorization header at all.
    EXPECT_FALSE(fake.requests().at(0).header("authorization"));
}
