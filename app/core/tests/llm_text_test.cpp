/*
 * Checks the small text helpers around language model calls: taking the answer out of two reply
 * formats, building the message list of a request, and joining a session folder with a file name.
 * The two parsers get already parsed JSON and return a fixed "(no answer)" text for any tested
 * shape that does not fit.
 */
#include <gtest/gtest.h>

#include "app_core/commands/llm_text/text.hpp"

using namespace app_core::commands::llm_text;
using nlohmann::json;

// An empty string is a real answer and comes back empty, while null or missing content gives the
// fallback. An object in place of the choices array is refused, even with a key "0".
TEST(ParseChatReply, EdgeTable) {
    const std::pair<const char*, const char*> rows[] = {
        {R"({"choices":[{"message":{"content":"Hello"}}]})", "Hello"},
        {R"({"choices":[{"message":{"content":""}}]})", ""},
        {R"({"choices":[{"message":{"content":null}}]})", "(no answer)"},
        {R"({"choices":[]})", "(no answer)"},
        {R"({})", "(no answer)"},
        {R"({"choices":[{"message":"text"}]})", "(no answer)"},
        {R"({"choices":["x"]})", "(no answer)"},
        {R"({"choices":{"0":{"message":{"content":"x"}}}})", "(no answer)"},
        {R"([1])", "(no answer)"},
    };
    for (const auto& [reply, want] : rows) EXPECT_EQ(parse_chat_reply(json::parse(reply)), want) << reply;
}

// Blocks of other types are skipped, but the first text block settles the result: if its text is
// missing or no string, the later block is not tried.
TEST(ParseAnthropicText, FirstTextBlock) {
    const std::pair<const char*, const char*> rows[] = {
        {R"({"content":[{"type":"tool_use","input":{}},{"type":"text","text":"second"}]})", "second"},
        {R"({"content":[{"type":"text","text":""}]})", ""},
        {R"({"content":[{"type":"thinking","thinking":"x"},{"type":"text","text":"a"},{"type":"text","text":"b"}]})", "a"},
        {R"({"content":[{"type":"text","text":5},{"type":"text","text":"later"}]})", "(no answer)"},
        {R"({"content":[{"type":"text"}]})", "(no answer)"},
        {R"({"content":[{"type":"tool_use"}]})", "(no answer)"},
        {R"({"content":"text"})", "(no answer)"},
        {R"({})", "(no answer)"},
        {R"("text")", "(no answer)"},
    };
    for (const auto& [reply, want] : rows) EXPECT_EQ(parse_anthropic_text(json::parse(reply)), want) << reply;
}

TEST(BuildMessages, SystemEntryOnlyWhenAsked) {
    const std::vector<PromptMessage> msgs = {{"user", "q1"}, {"assistant", "a1"}, {"user", "q2"}};
    // The expected text has "content" before "role" because nlohmann::json keeps object keys
    // sorted.
    EXPECT_EQ(build_messages("sys", msgs, true).dump(),
              R"([{"content":"sys","role":"system"},{"content":"q1","role":"user"},{"content":"a1","role":"assistant"},{"content":"q2","role":"user"}])");
    EXPECT_EQ(build_messages("sys", msgs, false).dump(),
              R"([{"content":"q1","role":"user"},{"content":"a1","role":"assistant"},{"content":"q2","role":"user"}])");
    EXPECT_EQ(build_messages("sys", {}, false).dump(), "[]");
}

TEST(JoinSessionPath, AppendsTheName) {
    EXPECT_EQ(join_session_path("/p/sessions/s1", "summary.json"), std::filesystem::path("/p/sessions/s1/summary.json"));
    // A trailing slash on the folder must not change the result.
    EXPECT_EQ(join_session_path("/p/sessions/s1/", "chapters.json"), std::filesystem::path("/p/sessions/s1/chapters.json"));
}
