/*
 * Feeds hand-built reply bodies to the two reply readers and compares each outcome, flattened by
 * describe into one line of text, with the expected text. The table tests match only the start of
 * that line, so whatever the JSON parser says after a prefix is left open. The remaining tests
 * check the prompt text built from a schema and the errors for a missing key and for text that
 * cannot be written as JSON.
 */
#include <gtest/gtest.h>

#include "summarize/chat.hpp"

using namespace summarize::chat;
using Json = nlohmann::json;

namespace {
// A string `content` is escaped by dump, so the reader must parse twice: the body, then the text
// inside it. Null or 42 stays a bare JSON value.
std::string openai(const Json& content) {
    return Json{{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}}.dump();
}
// dump writes object keys sorted and without spaces, so {"b":1,"a":[true]} is expected as
// {"a":[true],"b":1}.
std::string describe(const std::expected<Json, ChatError>& r) { return r ? "value " + r->dump() : "error " + r.error().message(); }
// nested(2) gives [[]]: the count includes the innermost, empty array.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }
// `input` is pasted in unescaped, so it must itself be JSON for the body to parse.
std::string anthropic(const std::string& input) { return R"({"content":[{"type":"tool_use","input":)" + input + "}]}"; }
}  // namespace

TEST(OpenAiReply, ReadsTheContentAsOneJsonDocument) {
    struct Case {
        std::string body;
        std::string want;  // "value <json>" or the start of "error <text>"
    };
    // An empty content string passes the first parse and fails the second ("content json"), while
    // an empty body already fails the first. Code fences are not stripped, and text after the
    // document is an error.
    const Case cases[] = {
        {openai(" {\"b\":1,\"a\":[true]}\n"), R"(value {"a":[true],"b":1})"},
        {openai("[1,2]"), "value [1,2]"},
        {openai("\"text\""), R"(value "text")"},
        {openai(nullptr), "error could not parse provider response: no choices[0].message.content"},
        {openai(42), "error could not parse provider response: no choices[0].message.content"},
        {R"({"choices":[]})", "error could not parse provider response: no choices[0].message.content"},
        {R"({"choices":{}})", "error could not parse provider response: no choices[0].message.content"},
        {R"({"choices":[{"message":"hi"}]})", "error could not parse provider response: no choices[0].message.content"},
        {R"([{"message":{"content":"{}"}}])", "error could not parse provider response: no choices[0].message.content"},
        {openai("```json\n{\"a\":1}\n```"), "error could not parse provider response: content json: "},
        {openai("{\"a\":1} trailing"), "error could not parse provider response: content json: "},
        {openai(""), "error could not parse provider response: content json: "},
        {"<html>busy</html>", "error http error: error decoding response body: "},
        {"", "error http error: error decoding response body: "},
    };
    for (const auto& c : cases) EXPECT_TRUE(describe(read_openai_reply(c.body)).starts_with(c.want)) << c.body << " -> " << describe(read_openai_reply(c.body));
}

TEST(AnthropicReply, TakesTheFirstToolUseInput) {
    const std::string none = "error could not parse provider response: no tool_use block in response";
    struct Case {
        std::string body;
        std::string want;
    };
    // The first tool_use block decides, whatever JSON its input holds, even null. If it has no
    // input, the search does not go on to a later block that has one. Items that are not objects
    // are passed over, and the type is matched with its case.
    const Case cases[] = {
        {R"({"content":[{"type":"text","text":"hi"},{"type":"tool_use","input":{"x":1}}]})", R"(value {"x":1})"},
        {R"({"content":[{"type":"tool_use","input":[1]},{"type":"tool_use","input":{"x":2}}]})", "value [1]"},
        {R"({"content":[5,"s",{"type":"tool_use","input":"text"}]})", R"(value "text")"},
        {R"({"content":[{"type":"tool_use","input":null}]})", "value null"},
        {R"({"content":[{"type":"tool_use"},{"type":"tool_use","input":{}}]})", none},
        {R"({"content":[{"type":"TOOL_USE","input":{}}]})", none},
        {R"({"content":[]})", none},
        {R"({"content":{}})", none},
        {R"({"stop_reason":"end_turn"})", none},
        {R"([])", none},
        {"not json", "error http error: error decoding response body: "},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(describe(read_anthropic_reply(c.body)).starts_with(c.want)) << c.body << " -> " << describe(read_anthropic_reply(c.body));
}

// A hostile reply nesting far deeper than any record is refused by both readers with the record
// readers' own text, without a recursive copy that would overflow the stack.
TEST(ReplyReaders, RefuseInputNestedAsDeepAsTheRecordReadersDo) {
    const std::string too_deep = "error could not parse provider response: tool input: recursion limit exceeded";
    struct Case {
        std::size_t levels;
        bool refused;
    };
    // 127 and 128 sit on either side of the limit. It counts the input's own levels: the Anthropic
    // body wraps them in three more, so an accepted 127 is 130 deep in all.
    for (const auto& [levels, refused] : {Case{127, false}, Case{128, true}, Case{200'000, true}}) {
        SCOPED_TRACE(levels);
        const auto from_openai = read_openai_reply(openai(nested(levels)));
        const auto from_anthropic = read_anthropic_reply(anthropic(nested(levels)));
        // Pointers, because a list of the results themselves would copy them.
        for (const auto* r : {&from_openai, &from_anthropic}) {
            if (refused) {
                EXPECT_EQ(describe(*r), too_deep);
            } else {
                // Stops here on an error, since value() below would throw.
                ASSERT_TRUE(*r) << r->error().message();
                EXPECT_TRUE(r->value().is_array());
            }
        }
    }
}

TEST(SystemWithSchema, SchemaKeysInByteOrder) {
    // Uppercase sorts before lowercase in byte order, so b, B, a becomes B, a, b; the outer keys
    // are sorted too, putting properties before type.
    Json schema = Json::parse(R"({"type":"object","properties":{"b":{"type":"string"},"B":{"type":"string"},"a":{"type":"integer"}}})");
    EXPECT_EQ(system_with_schema("Be brief.", schema),
              "Be brief.\n\nRespond with a single JSON object and nothing else. It MUST conform to this JSON Schema:\n"
              R"({"properties":{"B":{"type":"string"},"a":{"type":"integer"},"b":{"type":"string"}},"type":"object"})");
}

TEST(Constructors, AnthropicNeedsAKey) {
    auto backend = new_chat_backend(false, std::nullopt, "https://x/v1", "m", false);
    // Must be an ASSERT: calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(backend);
    EXPECT_EQ(backend.error().message(), "missing env var ANTHROPIC_API_KEY");
    EXPECT_TRUE(new_chat_backend(true, std::nullopt, "http://127.0.0.1:1/v1", "m", false));
}

TEST(Constructors, ABodyThatCannotBeWrittenIsNotSent) {
    // Port 9 on the loopback: nothing listens, and nothing is sent anyway.
    auto gateway = new_gateway_backend({"http://127.0.0.1:9", "k"}, "summary")->send("s", "bad \xff text", "t", Json::object());
    ASSERT_FALSE(gateway);
    // The byte 0xff never occurs in UTF-8, so the body cannot be serialized. The gateway backend
    // reports this as Parse, the chat backend below as Http.
    EXPECT_EQ(gateway.error().kind, ChatError::Kind::Parse);
    EXPECT_TRUE(gateway.error().message().starts_with("could not parse provider response: gateway body: ")) << gateway.error().message();
    auto openai = (*new_chat_backend(true, std::nullopt, "http://127.0.0.1:9/v1", "m", false))->send("s", "bad \xff text", "t", Json::object());
    ASSERT_FALSE(openai);
    EXPECT_EQ(openai.error().kind, ChatError::Kind::Http);
    EXPECT_NE(openai.error().message().find("invalid UTF-8"), std::string::npos) << openai.error().message();
}
