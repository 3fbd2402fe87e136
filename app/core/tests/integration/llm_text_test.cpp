/*
 * Checks how a provider choice and the vault's contents become a text provider ready for use, and
 * how a chat call turns that provider's replies and failures into a result. The resolve tests fill
 * a new profile and read back the resolved record. The chat tests skip that step: they fill the
 * record by hand and point it at a local fake server whose queued replies are used up in order, so
 * the order of the calls in such a test is part of what it expects.
 */
#include <gtest/gtest.h>

#include "app_core/commands/llm_text/text.hpp"
#include "providers_http/seam.hpp"
#include "support/scoped_env.hpp"
#include "testing/fake_provider.hpp"
#include "testing/temp_dir.hpp"

using namespace app_core::commands::llm_text;
using app_core::error::ErrorKind;
using app_core_test::ScopedEnv;
using records::ProviderConfig;
using records::ProviderKind;
using testing_support::FakeProvider;
using testing_support::FakeReply;
using Json = nlohmann::json;

namespace {

// The directory stays the first member: the app state's initializer reads it, and reverse
// destruction removes it last.
struct Profile {
    testing_support::TempDir dir;
    app_core::state::AppState app{dir / "profile"};
    app_core::state::VaultState vault;
    // Builds a key set holding just this one provider. An unset value and an empty string are
    // different inputs, and both are passed on as given.
    void store(ProviderKind kind, std::optional<std::string> key, std::optional<std::string> model, std::optional<std::string> base) {
        app_core::state::DecryptedKeys keys;
        ProviderConfig c;
        c.api_key = std::move(key);
        c.model = std::move(model);
        c.base_url = std::move(base);
        keys.providers[kind] = c;
        vault.store_keys(keys);
    }
};

// Starts with a blank because the rows put the provider's name in front: "groq" + MISSING reads
// "groq API key not set in the vault…".
const std::string MISSING = " API key not set in the vault — open Settings → Providers";

}  // namespace

TEST(ResolveTextProvider, EdgeTable) {
    // Pins the three variables for the whole table; a key set on the developer's machine could
    // otherwise turn a missing-key row into a success.
    ScopedEnv env{{"GROQ_API_KEY", std::nullopt}, {"OPENAI_API_KEY", "sk-env"}, {"ANTHROPIC_API_KEY", std::nullopt}};
    struct Row {
        std::string name;
        ProviderKind kind;
        std::optional<std::string> key, model, base;
        std::string want_base, want_model;
        std::optional<std::string> want_key;
        std::string error;  // instead of a result
    };
    const Row rows[] = {
        {"ollama without /v1", ProviderKind::ollama, {}, {}, "http://box:11434", "http://box:11434/v1", "llama3.1", {}, ""},
        {"ollama with /v1/", ProviderKind::ollama, {}, {}, "http://box:11434/v1/", "http://box:11434/v1", "llama3.1", {}, ""},
        {"lm_studio takes no environment key", ProviderKind::lm_studio, {}, {}, {}, "http://127.0.0.1:1234/v1", "local-model", {}, ""},
        {"groq without any key", ProviderKind::groq, {}, {}, {}, "", "", {}, "groq" + MISSING},
        {"anthropic without any key", ProviderKind::anthropic, "", {}, {}, "", "", {}, "anthropic" + MISSING},
        {"empty stored key, environment key", ProviderKind::openai, "", "", {}, "https://api.openai.com/v1", "", "sk-env", ""},
        {"stored key and model", ProviderKind::openai, "sk-vault", "gpt-x", {}, "https://api.openai.com/v1", "gpt-x", "sk-vault", ""},
    };
    for (const auto& row : rows) {
        // A new profile for each row keeps one row's keys out of the next.
        Profile p;
        p.store(row.kind, row.key, row.model, row.base);
        auto r = resolve_text_provider(p.app, p.vault, row.kind, "ask");
        if (!row.error.empty()) {
            ASSERT_FALSE(r) << row.name;
            EXPECT_EQ(r.error().kind(), ErrorKind::Config) << row.name;
            EXPECT_EQ(r.error().detail(), row.error) << row.name;
            continue;
        }
        ASSERT_TRUE(r) << row.name << ": " << r.error().message();
        EXPECT_EQ(r->base_url, row.want_base) << row.name;
        EXPECT_EQ(r->model, row.want_model) << row.name;
        EXPECT_EQ(r->api_key, row.want_key) << row.name;
        EXPECT_EQ(r->kind, row.kind) << row.name;
    }
}

TEST(ResolveTextProvider, GatewayNoProviderAndLockedVault) {
    Profile p;
    p.store(ProviderKind::tamsu_gateway, "gw-key", {}, "https://gw.invalid");
    auto gw = resolve_text_provider(p.app, p.vault, ProviderKind::tamsu_gateway, "ask");
    // For the gateway the flat fields stay blank; its address travels in the nested credentials
    // instead.
    ASSERT_TRUE(gw);
    EXPECT_EQ(gw->base_url, "");
    EXPECT_EQ(gw->model, "");
    EXPECT_FALSE(gw->api_key);
    ASSERT_TRUE(gw->resolved.gateway && gw->resolved.gateway->credentials);
    EXPECT_EQ(gw->resolved.gateway->credentials->base_url, "https://gw.invalid");

    // The gateway key is still stored here, yet a stored key alone does not choose a provider.
    auto none = resolve_text_provider(p.app, p.vault, std::nullopt, "ask");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().detail(), "No AI provider configured. Pick one in Settings → Providers.");
    // Clearing the vault locks it. Ollama needs no key, as the table shows, and still fails, so an
    // open vault is required whatever the kind.
    p.vault.clear();
    auto locked = resolve_text_provider(p.app, p.vault, ProviderKind::ollama, "ask");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind(), ErrorKind::VaultLocked);
}

TEST(ChatComplete, AnthropicExchange) {
    FakeProvider fake;
    const auto text_reply = [](const std::string& content) { return FakeReply{200, content}; };
    // One reply for each of the four calls below: a tool block ahead of the text, an empty text,
    // no blocks at all, and a body that is not JSON.
    fake.on("POST", "/v1/messages",
            {text_reply(R"({"content":[{"type":"tool_use","input":{}},{"type":"text","text":"The answer."}]})"),
             text_reply(R"({"content":[{"type":"text","text":""}]})"), text_reply(R"({"content":[]})"), text_reply("<html>")});
    ResolvedTextProvider p;
    p.kind = ProviderKind::anthropic;
    // The surplus slashes must be dropped, since the fake is set up for "/v1/messages" alone.
    p.base_url = fake.base_url() + "/v1//";
    p.model = "claude-x";
    p.api_key = "sk-ant";
    p.resolved.kind = ProviderKind::anthropic;
    const std::vector<PromptMessage> msgs = {{"user", "q1"}, {"assistant", "a1"}, {"user", "q2"}};

    auto first = chat_complete(p, "be brief", msgs, "Q&A", 4096);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, "The answer.");
    const auto req = fake.requests().at(0);
    // Comparing the body as text works because nlohmann::json writes object keys in sorted order.
    EXPECT_EQ(req.body,
              R"({"max_tokens":4096,"messages":[{"content":"q1","role":"user"},{"content":"a1","role":"assistant"},{"content":"q2","role":"user"}],"model":"claude-x","system":"be brief"})");
    EXPECT_EQ(req.header("x-api-key"), "sk-ant");
    EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(req.header("authorization"));

    // An empty text block is an answer and stays empty; only a reply without blocks becomes "(no
    // answer)".
    EXPECT_EQ(chat_complete(p, "s", msgs, "Chat", 2048).value(), "");
    EXPECT_EQ(chat_complete(p, "s", msgs, "Chat", 2048).value(), "(no answer)");
    auto bad = chat_complete(p, "s", msgs, "Chat", 2048);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Config);
    EXPECT_TRUE(bad.error().detail().starts_with("anthropic decode: ")) << bad.error().detail();
}

TEST(ChatComplete, FailureTexts) {
    std::vector<long> waits;
    // Stands in for the real back-off: it notes the seconds and returns at once. The vector is
    // declared first so that it outlives the callback that writes to it.
    providers_http::seam::ScopedSleeper sleeper([&](std::chrono::seconds s, const providers_http::StopToken&) {
        waits.push_back(static_cast<long>(s.count()));
        return true;
    });
    FakeProvider fake;
    // The 429 is tried again after one 2 s wait and the 401 is final, which is why the waits hold
    // a single entry.
    fake.on("POST", "/v1/messages", {testing_support::status_reply(429, "busy"), testing_support::status_reply(401, "bad key")});
    ResolvedTextProvider p;
    p.kind = ProviderKind::anthropic;
    p.base_url = fake.base_url() + "/v1";
    p.api_key = "sk-ant";
    auto r = chat_complete(p, "s", {{"user", "q"}}, "Q&A", 4096);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Provider);
    EXPECT_EQ(r.error().detail(), summarize::error::status_message("Q&A", fake.path_prefix() + "/v1/messages", 401, "bad key"));
    EXPECT_EQ(waits, (std::vector<long>{2}));

    // Relies on nothing listening on this port, so the connection fails before there is any HTTP
    // status to report.
    p.base_url = "http://127.0.0.1:9/v1";
    auto unreachable = chat_complete(p, "s", {{"user", "q"}}, "Chat", 2048);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().detail().starts_with("Chat failed: couldn't reach the AI provider. ")) << unreachable.error().detail();

}

TEST(ChatComplete, OtherKindsAskTheChatEndpointWithoutStreaming) {
    FakeProvider fake;
    fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply("whole reply")});
    ResolvedTextProvider p;
    p.kind = ProviderKind::openai;
    p.base_url = fake.base_url() + "/v1";
    p.api_key = "sk-x";
    p.model = "m";
    auto r = chat_complete(p, "sys", {{"user", "q"}}, "Chat", 2048);
    ASSERT_TRUE(r) << r.error().detail();
    EXPECT_EQ(*r, "whole reply");
    ASSERT_EQ(fake.requests().size(), 1u);
    const auto body = nlohmann::json::parse(fake.requests()[0].body);
    EXPECT_EQ(body["stream"], false);
    // The system prompt is the first message here, whereas the Anthropic body carries it in a
    // field of its own.
    EXPECT_EQ(body["messages"][0], (nlohmann::json{{"content", "sys"}, {"role", "system"}}));
}
