// The structured summary request over a scripted backend: its re-prompts, its limits and the
// assembled record.
#include <gtest/gtest.h>

#include "scripted_backend.hpp"
#include "summarize/engine.hpp"
#include "summarize/markdown.hpp"
#include "summarize/prompts.hpp"
#include "summarize/request.hpp"
#include "summarize/structured_chat.hpp"

namespace {

using namespace summarize;
using records::PromptOutput;
using summarize::chat::ChatError;
using summarize_test::ScriptedBackend;
using Json = nlohmann::json;
using Reply = ScriptedBackend::Reply;

// Builds the fixed meeting that most tests here send. Because the tests keep these inputs, they
// can recompute the prompt and the source hash and compare them exactly. The form argument picks
// between the classic and the sectioned schema, and the title comes back as the top heading of the
// markdown.
SummaryInputs inputs(PromptOutput form) {
    SummaryInputs in;
    in.session_id = "tamsu-42";
    in.transcript = "[00:00:01] Ana: we ship Friday";
    in.notes = "remember QA";
    in.title = "Weekly";
    in.style_envelope = form;
    return in;
}

// Makes n action items that carry only a text, numbered from 0, so many_items(60) runs from "item
// 0" to "item 59". The doubled braces matter: the inner pair becomes a key and its value, so each
// element is an object and not an array.
Json many_items(int n) {
    Json items = Json::array();
    for (int i = 0; i < n; ++i) items.push_back({{"text", "item " + std::to_string(i)}});
    return items;
}

// The exact tail of a schema re-prompt. The bracketed reason is the parse error that NO_TLDR
// provokes, without the "could not parse provider response" prefix that message() adds, and the
// provider's instruction closes it.
const std::string SCHEMA_AGAIN_OPENAI = "\n\n[Your previous response did not fit the schema (tool input: missing field `tldr`). " +
                                        std::string(OPENAI_INSTRUCTION) + "]";
// The tail after a reply that parsed but failed validation. It quotes the bare reason and carries
// no provider instruction, unlike the schema re-prompt.
const std::string SIZE_AGAIN = "\n\n[Reminder: output MUST satisfy the schema and size limits. Previous attempt failed: summary is empty]";

// Leaves out three of the lists and is still accepted, so only a missing tldr counts as a schema
// failure here.
const Json GOOD = Json::parse(R"({"tldr":"We ship Friday.","key_topics":["release"]})");
// Fits the schema, but a tldr of two spaces and four empty lists count as an empty summary. It
// therefore reaches validation and triggers the size re-prompt, not the schema one.
const Json EMPTY = Json::parse(R"({"tldr":"  ","action_items":[],"decisions":[],"open_questions":[],"key_topics":[]})");
// Fails while being parsed, before validation is reached, and so triggers the schema re-prompt.
const Json NO_TLDR = Json::parse(R"({"decisions":["d"]})");
// A status error already holds its full wording, so message() returns it with no prefix and the
// table can compare against it directly.
const ChatError STATUS = ChatError::status_error("emit_summary failed: the provider returned an error (HTTP 418 from /v1/chat/completions)", 418);

TEST(SummarizeStructured, RePromptsAndOutcomes) {
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        std::vector<std::string> suffixes;  // what each call adds to the first user message
        std::string outcome;                // "ok" or the error's text
    };
    // Replies are served in order, and the number of suffixes is also the number of calls
    // expected. For NO_TLDR, EMPTY, GOOD the first call is plain, the second adds the schema text
    // and the third adds the size text. Each kind of re-prompt happens at most once, which gives
    // the ceiling of three calls; in the ceiling case the fourth reply, GOOD, is never asked for.
    const Case cases[] = {
        {"accepted at once", {GOOD}, {""}, "ok"},
        {"60 action items kept to 50 without a re-prompt", {Json{{"tldr", "t"}, {"action_items", many_items(60)}}}, {""}, "ok"},
        {"over-long tldr clipped without a re-prompt", {Json{{"tldr", std::string(1500, 'a')}}}, {""}, "ok"},
        {"schema re-prompt then accepted", {NO_TLDR, GOOD}, {"", SCHEMA_AGAIN_OPENAI}, "ok"},
        {"second parse failure is the parse error", {NO_TLDR, Json("text")}, {"", SCHEMA_AGAIN_OPENAI},
         "could not parse provider response: tool input: invalid type: string \"text\", expected struct SummaryStructured"},
        {"empty summary: one size re-prompt, then the validation error", {EMPTY, EMPTY}, {"", SIZE_AGAIN},
         "model output failed validation after retries: summary is empty"},
        {"size re-prompt accepted", {EMPTY, GOOD}, {"", SIZE_AGAIN}, "ok"},
        {"size re-prompt extends the first message after a schema re-prompt", {NO_TLDR, EMPTY, GOOD},
         {"", SCHEMA_AGAIN_OPENAI, SIZE_AGAIN}, "ok"},
        {"never more than three calls", {NO_TLDR, EMPTY, EMPTY, GOOD}, {"", SCHEMA_AGAIN_OPENAI, SIZE_AGAIN},
         "model output failed validation after retries: summary is empty"},
        {"a parse failure of the size re-prompt ends the run", {EMPTY, NO_TLDR}, {"", SIZE_AGAIN},
         "could not parse provider response: tool input: missing field `tldr`"},
        {"status error: no re-prompt", {std::unexpected(STATUS)}, {""}, STATUS.message()},
        {"transport error: no re-prompt", {std::unexpected(ChatError::http("connection refused"))}, {""}, "http error: connection refused"},
        {"error of the schema re-prompt ends the run", {NO_TLDR, std::unexpected(ChatError::http("timed out"))}, {"", SCHEMA_AGAIN_OPENAI},
         "http error: timed out"},
        {"error of the size re-prompt ends the run", {EMPTY, std::unexpected(STATUS)}, {"", SIZE_AGAIN}, STATUS.message()},
        {"a reply that is not JSON is re-prompted with the reader's text",
         {std::unexpected(ChatError::parse("no choices[0].message.content")), GOOD},
         {"", "\n\n[Your previous response did not fit the schema (no choices[0].message.content). " + std::string(OPENAI_INSTRUCTION) + "]"},
         "ok"},
    };
    const auto in = inputs(PromptOutput::classic);
    const std::string first = build_summary_user_prompt(in);
    for (const auto& c : cases) {
        // Each case gets its own backend, so recorded calls and unused replies don't carry over
        // into the next one.
        ScriptedBackend backend(c.replies);
        auto result = summarize_structured(backend, "openai", "gpt-x", in, 1700000000, OPENAI_INSTRUCTION);
        // Folds success and failure into one string, so a single column of the table covers both.
        EXPECT_EQ(result ? std::string("ok") : result.error().message(), c.outcome) << c.name;
        const auto calls = backend.calls();
        // Has to stop the test on a mismatch, because the loop below indexes suffixes by call
        // number and would run past its end if there were more calls than expected.
        ASSERT_EQ(calls.size(), c.suffixes.size()) << c.name;
        for (size_t i = 0; i < calls.size(); ++i) {
            // Every suffix is compared against the original message, so a third call that still
            // carried the second call's suffix would fail here.
            EXPECT_EQ(calls[i].user, first + c.suffixes[i]) << c.name << " call " << i;
            EXPECT_EQ(calls[i].system, SUMMARY_SYSTEM_PROMPT) << c.name;
            EXPECT_EQ(calls[i].tool, "emit_summary") << c.name;
            EXPECT_EQ(calls[i].schema, classic_schema()) << c.name;
        }
    }
}

TEST(SummarizeStructured, ClassicRecord) {
    const auto in = inputs(PromptOutput::classic);
    // Covers two repairs in one reply: 60 items are cut to 50, and decisions given as one bulleted
    // string are split into the entries "a" and "b" with the dashes removed.
    ScriptedBackend backend({Json{{"tldr", "t"}, {"action_items", many_items(60)}, {"decisions", "- a\n- b"}}});
    auto summary = summarize_structured(backend, "groq", "llama", in, 1700000001, OPENAI_INSTRUCTION);
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->schema_version, 1u);
    EXPECT_EQ(summary->session_id, "tamsu-42");
    EXPECT_EQ(summary->provider, "groq");
    EXPECT_EQ(summary->model, "llama");
    EXPECT_EQ(summary->generated_at_unix_seconds, 1700000001);
    EXPECT_EQ(summary->source_inputs_hash, compute_source_inputs_hash(in, "groq", "llama"));
    EXPECT_EQ(summary->structured.action_items.size(), 50u);
    EXPECT_EQ(summary->structured.decisions, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(summary->markdown, render_classic_markdown(summary->structured, "Weekly"));
    // The line above compares against the renderer's own output and would follow any change in it.
    // This literal pins the actual layout.
    EXPECT_TRUE(summary->markdown.starts_with("# Weekly\n\n**TL;DR.** t\n\n## Action items\n\n- item 0\n"));
    EXPECT_FALSE(summary->user_edited);
}

TEST(SummarizeStructured, SectionedRecordKeepsSectionsOnlyInTheMarkdown) {
    const auto in = inputs(PromptOutput::sectioned);
    Json sections = Json::array();
    // Produces the headings S0 to S14, three more than are kept.
    for (int i = 0; i < 15; ++i) sections.push_back({{"heading", "S" + std::to_string(i)}, {"bullets", true}, {"content", Json::array({"c"})}});
    // The spaces around "Exec." must be trimmed before it is stored as the tldr, and the action
    // item is a plain string, which becomes an item with its two optional fields unset.
    ScriptedBackend backend({Json{{"exec_summary", " Exec. "}, {"sections", sections}, {"action_items", Json::array({"do it"})}}});
    auto summary = summarize_structured(backend, "anthropic", "claude", in, 7, ANTHROPIC_INSTRUCTION);
    ASSERT_TRUE(summary) << summary.error().message();
    ASSERT_EQ(backend.calls().size(), 1u);
    EXPECT_EQ(backend.calls()[0].schema, sectioned_schema());
    EXPECT_EQ(summary->structured.tldr, "Exec.");
    EXPECT_EQ(summary->structured.action_items, (std::vector<model::ActionItem>{{"do it", std::nullopt, std::nullopt}}));
    EXPECT_TRUE(summary->structured.decisions.empty() && summary->structured.open_questions.empty() && summary->structured.key_topics.empty());
    // Counting starts at 0, so S11 is the twelfth and last section kept. The newline in the
    // pattern makes the heading match whole.
    EXPECT_NE(summary->markdown.find("## S11\n"), std::string::npos);
    EXPECT_EQ(summary->markdown.find("## S12\n"), std::string::npos);  // 15 sections kept to 12
    EXPECT_TRUE(summary->markdown.starts_with("# Weekly\n\n**Summary.** Exec.\n\n## S0\n\n- c\n\n"));
    EXPECT_TRUE(summary->markdown.ends_with("## Action items\n\n- do it\n\n"));
    EXPECT_EQ(summary->source_inputs_hash, compute_source_inputs_hash(in, "anthropic", "claude"));
}

// Default inputs have no transcript, notes or title, yet the request still goes out and gets its
// one size re-prompt before failing. Nothing short-circuits on empty input.
TEST(SummarizeStructured, EmptyMeetingStillAsksTheModel) {
    SummaryInputs in;
    ScriptedBackend backend({EMPTY, EMPTY});
    auto result = summarize_structured(backend, "openai", "m", in, 0, OPENAI_INSTRUCTION);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ChatError::validation("summary is empty"));
    ASSERT_EQ(backend.calls().size(), 2u);
    EXPECT_EQ(backend.calls()[0].user, build_summary_user_prompt(in));
}

TEST(StructuredChatClients, ForwardTheirNamesAndInstruction) {
    // Builds a new backend for each client, since the client takes ownership of it. NO_TLDR comes
    // first because the instruction under test appears only in a schema re-prompt, that is, in the
    // second call.
    auto scripted = [] { return std::make_unique<ScriptedBackend>(std::vector<Reply>{NO_TLDR, GOOD}); };
    const auto in = inputs(PromptOutput::classic);
    const std::string first = build_summary_user_prompt(in);

    auto owned = scripted();
    // Taken before the move, since owned is empty afterwards. The pointer is good only while the
    // client that now owns the backend is alive.
    const auto* openai_backend = owned.get();
    chat::ProviderChat openai("local-model", std::move(owned), "lm_studio");
    EXPECT_EQ(openai.provider_name(), "lm_studio");
    EXPECT_EQ(openai.model(), "local-model");
    auto a = openai.summarize(in, 5);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->provider, "lm_studio");
    EXPECT_EQ(a->model, "local-model");
    EXPECT_EQ(openai_backend->calls().at(1).user, first + SCHEMA_AGAIN_OPENAI);

    owned = scripted();
    const auto* anthropic_backend = owned.get();
    // The arguments run in the other order from ProviderChat: backend first, then model. The
    // provider name isn't passed in; it is fixed as "anthropic".
    chat::AnthropicChat anthropic(std::move(owned), "claude-x");
    EXPECT_EQ(anthropic.provider_name(), "anthropic");
    auto b = anthropic.summarize(in, 5);
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(b->provider, "anthropic");
    EXPECT_EQ(b->model, "claude-x");
    // Spelled out in full instead of using ANTHROPIC_INSTRUCTION, so a change to that wording
    // shows up here.
    EXPECT_EQ(anthropic_backend->calls().at(1).user,
              first + "\n\n[Your previous response did not fit the schema (tool input: missing field `tldr`). Emit ONLY the structured object the "
                      "tool expects \u2014 every list field must be a JSON array, with no XML/HTML tags inside the values.]");
}

}  // namespace
