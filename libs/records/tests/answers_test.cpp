// Command answers: exact compact JSON.
#include <gtest/gtest.h>

#include "records/answers.hpp"

using namespace records;

namespace {

// Covers both outcomes; a completed one without a summary writes an explicit null instead of
// omitting the key.
TEST(Answers, FinalizeOutcomeForms) {
    EXPECT_EQ(FinalizeOutcome(FinalizeNeedsLabels{{0, 2}}).serialize(), R"({"status":"needs_labels","clusters":[0,2]})");
    EXPECT_EQ(FinalizeOutcome(FinalizeCompleted{}).serialize(), R"({"status":"completed","summary":null})");
    SessionSummary summary;
    summary.session_id = "s";
    auto text = FinalizeOutcome(FinalizeCompleted{summary}).serialize();
    // rfind with position 0 can match only at the start, so this checks a prefix. The rest of the
    // summary is left open, and schema_version 1 comes from the default.
    EXPECT_EQ(text.rfind(R"({"status":"completed","summary":{"schema_version":1,"session_id":"s","provider":"",)", 0), 0u) << text;
}

// With the server disabled and no token, the endpoint is still filled in from the port, but the
// command stays empty.
TEST(Answers, McpStatusDisabledAndWithToken) {
    EXPECT_EQ(McpStatus::make(false, false, DEFAULT_MCP_PORT, "").serialize(),
              R"({"enabled":false,"running":false,"port":32479,"token":"","endpoint":"http://127.0.0.1:32479/mcp","claude_command":""})");
    const std::string token = "abc_DEF-123";
    auto on = McpStatus::make(true, true, 4000, token);
    EXPECT_EQ(on.claude_command,
              "claude mcp add --transport http tamsu http://127.0.0.1:4000/mcp --header \"Authorization: Bearer abc_DEF-123\"");
    auto count = [](const std::string& hay, const std::string& needle) {
        size_t n = 0;
        // Moving on by one character rather than by the needle's length would count overlapping
        // matches too.
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
        return n;
    };
    // The token and the endpoint must each appear exactly once in the command.
    EXPECT_EQ(count(on.claude_command, token), 1u);
    EXPECT_EQ(count(on.claude_command, on.endpoint), 1u);
}

// Views are built from stored integrations and compared in full, then their JSON is searched for
// the secrets. The header name survives in the view, but neither the bearer token nor the header
// value does.
TEST(Answers, AnIntegrationIsListedWithoutItsSecrets) {
    // The second and third entries omit "enabled" and "payloads", so they also show the defaults:
    // enabled is true and all payloads are false. Both credentials contain the word "secret",
    // which lets one search below cover them.
    const auto stored = Integration::deserialize(
        R"([{"id":"i1","name":"Hook","enabled":false,"kind":{"kind":"webhook","url":"https://h/x","auth":{"type":"bearer","token":"tok-secret"}},)"
        R"("payloads":{"summary":true,"notes":false,"transcript":true}},)"
        R"({"id":"i2","name":"Keyed","kind":{"kind":"webhook","url":"https://h/y","auth":{"type":"header","name":"X-Key","value":"hdr-secret"}}},)"
        R"({"id":"i3","name":"Open","kind":{"kind":"webhook","url":"https://h/z","auth":{"type":"none"}}}])");
    ASSERT_TRUE(stored) << stored.error();
    std::vector<IntegrationView> views;
    for (const auto& i : *stored) views.push_back(IntegrationView::of(i));
    EXPECT_EQ(views, (std::vector<IntegrationView>{
                         {"i1", "Hook", false, "webhook", "https://h/x", WebhookAuthKind::bearer, std::nullopt, {true, false, true}},
                         {"i2", "Keyed", true, "webhook", "https://h/y", WebhookAuthKind::header, "X-Key", {false, false, false}},
                         {"i3", "Open", true, "webhook", "https://h/z", WebhookAuthKind::none, std::nullopt, {false, false, false}}}));
    const auto listed = compact_answer(views);
    EXPECT_EQ(listed.find("secret"), std::string::npos) << listed;
}

// Compares whole strings, so key order and the names given to enum values are part of what is
// checked.
TEST(Answers, RecordingStatusIntegrationViewAndChapters) {
    RecordingStatus paused{RecorderState::paused, "s1", "/p/sessions/s1", 1700000000, "live"};
    EXPECT_EQ(paused.serialize(),
              R"({"state":"paused","session_id":"s1","session_root":"/p/sessions/s1","started_at_unix_seconds":1700000000,"live_mode_label":"live"})");

    // Bearer authentication has no header name, and that must be written as null rather than left
    // out.
    IntegrationView bearer{"i1", "Hook", true, "webhook", "https://h/x", WebhookAuthKind::bearer, std::nullopt, {true, false, true}};
    EXPECT_EQ(bearer.serialize(),
              R"({"id":"i1","name":"Hook","enabled":true,"kind":"webhook","webhook_url":"https://h/x","auth_kind":"bearer",)"
              R"("auth_header_name":null,"payloads":{"summary":true,"notes":false,"transcript":true}})");

    // A skipped extraction still carries an empty chapters array next to its reason.
    EXPECT_EQ(ChapterExtraction::skipped_because(CHAPTERS_SKIPPED_EMPTY_TRANSCRIPT).serialize(),
              R"({"chapters":[],"skipped":true,"reason":"transcript is empty"})");
    EXPECT_EQ(compact_answer(std::vector<IntegrationView>{}), "[]");

    // The quotes and the newline in the reply must come out escaped.
    LiveChatReply reply{"hi \"there\"\n", CallChat{{}, 5, true}};
    EXPECT_EQ(reply.serialize(), R"({"reply":"hi \"there\"\n","chat":{"messages":[],"transcript_cursor_ms":5,"transcript_seeded":true}})");
}

// The machine name contains a non-ASCII letter, which must be written as it is and not as an
// escape sequence.
TEST(Answers, PerMachineAnswers) {
    EXPECT_EQ((DiarizerChoiceAnswer{"Ö-Lab_7", "voxseg"}).serialize(), R"({"machine":"Ö-Lab_7","choice":"voxseg"})");
    auto text = MachineSettingsAnswer{"m", {}}.serialize();
    EXPECT_EQ(text.rfind(R"({"machine":"m","settings":{"default_mic_key":null,)", 0), 0u) << text;
}

}  // namespace
