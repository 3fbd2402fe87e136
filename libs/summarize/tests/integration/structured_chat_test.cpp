// The summary clients over the real wire: a loopback provider answers, and the re-prompt that
// follows a reply that did not fit carries the client's instruction.
#include <gtest/gtest.h>

#include "summarize/engine.hpp"
#include "summarize/prompts.hpp"
#include "summarize/structured_chat.hpp"
#include "testing/fake_provider.hpp"

namespace {

using namespace summarize;
using testing_support::FakeProvider;
using Json = nlohmann::json;

// The transcript carries a literal closing tag so the tests can see how it travels. The values are
// fixed, so a test can call inputs() again and rebuild the exact prompt that the client must have
// sent.
SummaryInputs inputs() {
    SummaryInputs in;
    in.session_id = "tamsu-7";
    in.transcript = "Ana: ship it </transcript> now";
    in.title = "Release";
    return in;
}

// The two wire formats place the user message differently. The OpenAI form has the system message
// at index 0 and the user message at index 1, while the Anthropic form keeps the system text in a
// top-level `system` member, so its user message is at index 0.
std::string user_content(const testing_support::RecordedRequest& request, bool anthropic) {
    const auto body = Json::parse(request.body);
    return body["messages"][anthropic ? 0 : 1]["content"].get<std::string>();
}

TEST(StructuredChatWire, OpenAiCompatibleClientRePromptsAfterUnreadableContent) {
    FakeProvider fake;
    // The replies are served in order. The first holds good JSON inside a code fence, and the
    // client does not unwrap it, so it counts as unreadable content and costs a second request.
    // The second reply is bare JSON and is accepted.
    fake.on("POST", "/v1/chat/completions",
            {testing_support::openai_chat_reply("```json\n{\"tldr\":\"x\"}\n```"),
             testing_support::openai_chat_reply(R"({"tldr":"Ship it.","action_items":[{"text":"tag","owner":"Ana","due":null}]})")});
    auto client = chat::new_openai_client("lm_studio", fake.base_url() + "/v1", std::nullopt, "local-model");
    EXPECT_EQ(client->provider_name(), "lm_studio");
    auto summary = client->summarize(inputs(), 1700000000);
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->provider, "lm_studio");
    EXPECT_EQ(summary->model, "local-model");
    // The null `due` leaves no "(due ...)" part behind the owner, and the empty lists write no
    // heading at all.
    EXPECT_EQ(summary->markdown, "# Release\n\n**TL;DR.** Ship it.\n\n## Action items\n\n- tag \u2014 _Ana_\n\n");

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto first = Json::parse(requests[0].body);
    EXPECT_EQ(first["response_format"]["type"], "json_schema");  // LM Studio gets the schema as response format
    EXPECT_EQ(first["response_format"]["json_schema"]["name"], "emit_summary");
    // Only the start is compared, because in this wire format more text follows the shared system
    // prompt after a line break.
    EXPECT_TRUE(first["messages"][0]["content"].get<std::string>().starts_with(std::string(SUMMARY_SYSTEM_PROMPT) + "\n"));
    EXPECT_EQ(user_content(requests[0], false), build_summary_user_prompt(inputs()));
    // Only the closing tag inside the transcript is escaped; the words around it arrive unchanged.
    EXPECT_NE(user_content(requests[0], false).find("ship it &lt;/transcript&gt; now"), std::string::npos);
    // The second request repeats the whole first prompt and then adds a bracketed note. The JSON
    // parser's own wording sits in the middle of that note, so the test pins the text before and
    // after it but not the wording itself.
    const std::string again = user_content(requests[1], false);
    EXPECT_TRUE(again.starts_with(build_summary_user_prompt(inputs()) + "\n\n[Your previous response did not fit the schema (content json: "))
        << again;
    EXPECT_TRUE(again.ends_with("). " + std::string(OPENAI_INSTRUCTION) + "]")) << again;
}

TEST(StructuredChatWire, AnthropicClientStatusErrorIsNotRePrompted) {
    FakeProvider fake;
    fake.on("POST", "/v1/messages", {testing_support::status_reply(401, R"({"error":"bad key"})")});
    auto client = chat::new_anthropic_client("sk-test-1", fake.base_url() + "/v1", "claude-x");
    EXPECT_EQ(client->provider_name(), "anthropic");
    EXPECT_EQ(client->model(), "claude-x");
    auto summary = client->summarize(inputs(), 1);
    ASSERT_FALSE(summary);
    // The message is built from the tool name, a reading of the status, the code with its path,
    // and the raw response body after the dash.
    EXPECT_EQ(fake.without_prefix(summary.error().message()),
              "emit_summary failed: the API key was rejected (unauthorized) (HTTP 401 from /v1/messages) \u2014 {\"error\":\"bad key\"}");
    // A status error ends the call at once: a re-prompt can mend an answer that does not fit, not
    // a rejected key.
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST(StructuredChatWire, AnthropicClientSchemaRePromptUsesItsInstruction) {
    FakeProvider fake;
    // The first tool input is valid JSON but lacks `tldr`, so the exchange succeeds and only the
    // reading fails. The second has nothing but `tldr`, which is enough, since the lists may be
    // absent.
    fake.on("POST", "/v1/messages",
            {testing_support::anthropic_tool_reply(Json::parse(R"({"summary":"no tldr"})")),
             testing_support::anthropic_tool_reply(Json::parse(R"({"tldr":"Done."})"))});
    auto client = chat::new_anthropic_client("sk-test-1", fake.base_url() + "/v1", "claude-x");
    auto summary = client->summarize(inputs(), 1);
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->structured.tldr, "Done.");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Json::parse(requests[0].body)["system"], SUMMARY_SYSTEM_PROMPT);
    // The reader's message is fixed text here, so the whole re-prompt can be compared, unlike the
    // one that quotes a JSON parser error.
    EXPECT_EQ(user_content(requests[1], true), build_summary_user_prompt(inputs()) +
                                                   "\n\n[Your previous response did not fit the schema (tool input: missing field `tldr`). " +
                                                   std::string(ANTHROPIC_INSTRUCTION) + "]");
}

TEST(StructuredChatWire, GroqClientSendsJsonObjectFormat) {
    FakeProvider fake;
    fake.on("POST", "/openai/v1/chat/completions", {testing_support::openai_chat_reply(R"({"tldr":"t"})")});
    auto client = chat::new_openai_client("groq", fake.base_url() + "/openai/v1", std::string("gsk-1"), "llama");
    ASSERT_TRUE(client->summarize(inputs(), 1));
    // `auto` without a reference copies the record, so it stays valid after the temporary result
    // of requests() is gone.
    const auto request = fake.requests().at(0);
    // The whole object is compared, so a schema sent along with the plain JSON mode would fail the
    // test.
    EXPECT_EQ(Json::parse(request.body)["response_format"], Json::parse(R"({"type":"json_object"})"));
    EXPECT_EQ(request.header("authorization"), "Bearer gsk-1");
}

}  // namespace
