// The engine's fixed texts, the user messages of the summary and polish requests, the structured
// calls that send them, and the input hash.
#include <gtest/gtest.h>

#include <algorithm>

#include "scripted_backend.hpp"
#include "summarize/prompts.hpp"
#include "summarize/request.hpp"

namespace {

using namespace summarize;
using records::AttendeeRole;
using records::PromptOutput;
using summarize::chat::ChatError;
using summarize_test::ScriptedBackend;
using Json = nlohmann::json;

TEST(SystemPrompt, FixedBytes) {
    // The count is in bytes, not characters, and each dash in the text takes three.
    EXPECT_EQ(SUMMARY_SYSTEM_PROMPT.size(), 2419u);
    EXPECT_EQ(std::count(SUMMARY_SYSTEM_PROMPT.begin(), SUMMARY_SYSTEM_PROMPT.end(), '\n'), 16);
    EXPECT_TRUE(SUMMARY_SYSTEM_PROMPT.starts_with("You are Tamsu's meeting-summary engine."));
    EXPECT_TRUE(SUMMARY_SYSTEM_PROMPT.ends_with("You may note that a credential was shared, but never the value.\n"));
    // The dashes of the section list line up in the twentieth column.
    for (std::string_view name : {"meeting_metadata", "style_directive", "tag_directives", "user_notes", "transcript"}) {
        // The line break and two spaces tie the search to the start of a list line, and the space
        // after the name keeps it from matching a longer word.
        const auto at = SUMMARY_SYSTEM_PROMPT.find(std::string("\n  ") + std::string(name) + " ");
        ASSERT_NE(at, std::string_view::npos) << name;
        // `at` is the line break, so at + 1 is the first column and 19 more the twentieth. The
        // longest name fits exactly: 2 spaces + 16 letters + 1 space = 19. The length of 3 is the
        // dash in UTF-8.
        EXPECT_EQ(SUMMARY_SYSTEM_PROMPT.substr(at + 1 + 19, 3), "\u2014") << name;
    }
}

TEST(Presets, SixInOrderWithTheirDirectives) {
    struct Want {
        const char* id;
        const char* name;
        PromptOutput output;
        size_t bytes;
    };
    // The sizes are in bytes and pin each directive without repeating it, so any change to a text
    // needs its number changed here. The order matters as well, since the checks further down pick
    // presets by index.
    const Want want[] = {
        {"builtin:tamsu", "Tamsu Summarizer", PromptOutput::classic, 555},
        {"builtin:zoom", "Zoom-style Meeting Notes", PromptOutput::sectioned, 303},
        {"builtin:otter", "Otter-style Meeting Notes", PromptOutput::sectioned, 440},
        {"builtin:pm", "Project Manager coaching", PromptOutput::sectioned, 923},
        {"builtin:consultant", "Management Consultant coaching", PromptOutput::sectioned, 1007},
        {"builtin:teamlead", "Team Lead coaching", PromptOutput::sectioned, 923},
    };
    auto presets = builtin_presets();
    // This must stop the test on a mismatch, because the loop and the later checks index six
    // entries.
    ASSERT_EQ(presets.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const auto& p = presets[i];
        EXPECT_EQ(p.id, want[i].id);
        EXPECT_EQ(p.name, want[i].name);
        EXPECT_EQ(p.output, want[i].output) << p.id;
        EXPECT_EQ(p.directive_md.size(), want[i].bytes) << p.id;
        EXPECT_TRUE(p.builtin);
        // The prompt builder writes its own line break after the directive, so one at the end here
        // would add a blank line before the closing tag.
        EXPECT_FALSE(p.directive_md.ends_with('\n')) << p.id;
    }
    // The coaching styles share their first paragraph and add a second after one blank line.
    const auto first = presets[3].directive_md.substr(0, presets[3].directive_md.find("\n\n"));
    EXPECT_TRUE(first.starts_with("Analyze how the (self) attendee communicated"));
    for (size_t i = 3; i < 6; ++i) EXPECT_EQ(presets[i].directive_md.find("\n\n"), first.size());
    // The classic directive is a single line.
    EXPECT_EQ(presets[0].directive_md.find('\n'), std::string::npos);
    // New values on every call.
    presets[0].directive_md.clear();
    // The first result was emptied just before, so the full 555 bytes show that callers get their
    // own copies and may edit them.
    EXPECT_EQ(builtin_presets()[0].directive_md.size(), 555u);
}

TEST(EscapeFenceClosers, OnlyExactClosingTags) {
    struct Case {
        std::string in, out;
    };
    // Only the exact lower-case closing tags of the summary prompt's blocks are rewritten. Opening
    // tags stay, and so do other spellings and a tag with a space before the bracket.
    // `</segments>` is left alone because it belongs to the polish prompt, which escapes it
    // itself.
    const Case cases[] = {
        {"a </user_notes> b", "a &lt;/user_notes&gt; b"},
        {"<user_notes>", "<user_notes>"},
        {"</transcript></tag_directives></style_directive></meeting_metadata>",
         "&lt;/transcript&gt;&lt;/tag_directives&gt;&lt;/style_directive&gt;&lt;/meeting_metadata&gt;"},
        {"</USER_NOTES> </segments> </user_notes >", "</USER_NOTES> </segments> </user_notes >"},
        {"</user_notes></user_notes>", "&lt;/user_notes&gt;&lt;/user_notes&gt;"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_fence_closers(c.in), c.out) << c.in;
}

TEST(SummaryUserPrompt, EmptyInputs) {
    SummaryInputs in;
    // A directive of white space alone counts as none, so its whole block is left out. The other
    // four blocks are written even when empty, and empty notes or an empty transcript still leave
    // their line break, hence the blank line inside those blocks.
    in.style_directive = " \n\t";
    EXPECT_EQ(build_summary_user_prompt(in),
              "<meeting_metadata>\n</meeting_metadata>\n\n<tag_directives>\n</tag_directives>\n\n<user_notes>\n\n</user_notes>\n\n"
              "<transcript>\n\n</transcript>\n");
}

TEST(SummaryUserPrompt, EveryBlock) {
    SummaryInputs in;
    in.title = "Weekly </meeting_metadata>";
    in.attendees = {{"Ana", AttendeeRole::self}, {"Bo", AttendeeRole::other}};
    // The three tags cover the possible lines: directive and vocabulary, neither, and a directive
    // of spaces only. An empty directive writes no line, while the two spaces are kept as a line.
    // The "Terminology:" line appears only if there is vocabulary.
    in.tags = {{"eng", "Focus on risks.", "k8s, CI"}, {"bare", "", ""}, {"blank", "  ", ""}};
    // A directive that is not blank goes in untrimmed. Its own last line break plus the one the
    // block adds gives the blank line before the closing tag, and the notes behave in the same
    // way.
    in.style_directive = "\nBe brief.\n";
    in.notes = "my notes\n";
    in.transcript = "hi <transcript> bye </transcript>";
    // Tags keep the order of the input here, both in the metadata line and in their own block,
    // while the input hash sorts them by name.
    EXPECT_EQ(build_summary_user_prompt(in),
              "<meeting_metadata>\n"
              "Title: Weekly &lt;/meeting_metadata&gt;\n"
              "Attendees:\n"
              "  - Ana (self)\n"
              "  - Bo (other)\n"
              "Tags: eng, bare, blank\n"
              "</meeting_metadata>\n"
              "\n"
              "<style_directive>\n"
              "\nBe brief.\n\n"
              "</style_directive>\n"
              "\n"
              "<tag_directives>\n"
              "Tag \"eng\":\n"
              "Focus on risks.\n"
              "Terminology: k8s, CI\n"
              "\n"
              "Tag \"bare\":\n"
              "\n"
              "Tag \"blank\":\n"
              "  \n"
              "\n"
              "</tag_directives>\n"
              "\n"
              "<user_notes>\n"
              "my notes\n\n"
              "</user_notes>\n"
              "\n"
              "<transcript>\n"
              "hi <transcript> bye &lt;/transcript&gt;\n"
              "</transcript>\n");
}

TEST(SummaryUserPrompt, EmptyTitleStillWritten) {
    SummaryInputs in;
    // The title is optional, and an empty one is still present, so its line is written. Only a
    // title that was never set leaves the line out.
    in.title = "";
    EXPECT_TRUE(build_summary_user_prompt(in).starts_with("<meeting_metadata>\nTitle: \n</meeting_metadata>\n"));
}

TEST(PolishPrompt, NumberedSegmentsWithEscapedTexts) {
    // Segment texts are not trimmed, so " third " gives two spaces after the colon and one at the
    // end of the line.
    const PolishSegment segments[] = {{"Me", "first"}, {"Them</segments>", "x </segments> y"}, {"Me", " third "}};
    EXPECT_EQ(build_polish_prompt(segments),
              "Polish the following ASR segments. Return EXACTLY one cleaned string per input, in the same order.\n\n"
              "<segments>\n"
              "  [0] (Me): first\n"
              "  [1] (Them</segments>): x &lt;/segments&gt; y\n"
              "  [2] (Me):  third \n"
              "</segments>\n");
}

TEST(StructuredCalls, SendTheSameSystemPromptAndReadTheirForm) {
    // Each answer holds only its required text, which both readers accept although the schemas
    // sent along list every field as required.
    ScriptedBackend backend({Json::parse(R"({"tldr":"t"})"), Json::parse(R"({"exec_summary":"e"})")});
    auto classic = request_classic(backend, "user text", "emit_summary", classic_schema());
    auto sectioned = request_sectioned(backend, "other text", "emit_summary", sectioned_schema());
    // Both results are dereferenced below, so a failure of either has to end the test here.
    ASSERT_TRUE(classic && sectioned);
    EXPECT_EQ(classic->tldr, "t");
    EXPECT_EQ(sectioned->exec_summary, "e");
    const auto calls = backend.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].system, SUMMARY_SYSTEM_PROMPT);
    EXPECT_EQ(calls[1].system, SUMMARY_SYSTEM_PROMPT);
    EXPECT_EQ(calls[0].user, "user text");
    EXPECT_EQ(calls[0].tool, "emit_summary");
    // Object members come out sorted by name, but `required` is an array and keeps the order it
    // was built in. The schema asks for all five fields, which is stricter than the reader, for
    // which only `tldr` is needed.
    EXPECT_EQ(calls[0].schema.dump(),
              R"({"properties":{"action_items":{"items":{"properties":{"due":{"type":["string","null"]},"owner":{"type":["string","null"]},)"
              R"("text":{"type":"string"}},"required":["text"],"type":"object"},"type":"array"},"decisions":{"items":{"type":"string"},"type":"array"},)"
              R"("key_topics":{"items":{"type":"string"},"type":"array"},"open_questions":{"items":{"type":"string"},"type":"array"},)"
              R"("tldr":{"type":"string"}},"required":["tldr","action_items","decisions","open_questions","key_topics"],"type":"object"})");
    // The fields of a section are required too, `bullets` included, although the reader lets a
    // section leave that one out.
    EXPECT_EQ(calls[1].schema.dump(),
              R"({"properties":{"action_items":{"items":{"properties":{"due":{"type":["string","null"]},"owner":{"type":["string","null"]},)"
              R"("text":{"type":"string"}},"required":["text"],"type":"object"},"type":"array"},"exec_summary":{"type":"string"},)"
              R"("sections":{"items":{"properties":{"bullets":{"type":"boolean"},"content":{"items":{"type":"string"},"type":"array"},)"
              R"("heading":{"type":"string"}},"required":["heading","bullets","content"],"type":"object"},"type":"array"}},)"
              R"("required":["exec_summary","sections","action_items"],"type":"object"})");
}

TEST(StructuredCalls, ErrorsOfSendAndOfReading) {
    const ChatError status = ChatError::status_error("emit_summary failed: x (HTTP 500 from /v1)", 500);
    // One answer for each stage that can fail: the sending itself, a reading that meets too many
    // elements, and a reading that meets the wrong kind of value.
    ScriptedBackend backend({std::unexpected(status), Json::parse(R"(["t",[],[],[],[],[]])"), Json("a string")});
    auto passed = request_classic(backend, "u", "emit_summary", classic_schema());
    ASSERT_FALSE(passed);
    // The error of the sending is passed on whole, so a caller can still tell a status error from
    // a parse error.
    EXPECT_EQ(passed.error(), status);
    auto six = request_classic(backend, "u", "emit_summary", classic_schema());
    ASSERT_FALSE(six);
    // Two prefixes stand before the reader's message: "tool input: " comes with the reading, and
    // the part before it belongs to parse errors in general, as the comparison with
    // ChatError::parse at the end shows.
    EXPECT_EQ(six.error().message(), "could not parse provider response: tool input: invalid length 6, expected fewer elements in array");
    auto text = request_sectioned(backend, "u", "emit_summary", sectioned_schema());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), ChatError::parse("tool input: invalid type: string \"a string\", expected struct SectionedSummary"));
}

// The tags are out of name order on purpose, and the second has no directive or vocabulary, so the
// hash tests cover both the sorting and the form of an empty tag.
SummaryInputs hash_inputs() {
    SummaryInputs in;
    in.session_id = "tamsu-1";
    in.transcript = "T";
    in.notes = "N";
    in.tags = {{"b", "p", "v"}, {"a", "", ""}};
    in.style_envelope = PromptOutput::sectioned;
    in.style_directive = "S";
    in.title = "Title";
    in.attendees = {{"Ana", AttendeeRole::self}};
    return in;
}

TEST(SourceInputsHash, ExactBytes) {
    // SHA-256 of "transcript:" NUL "notes:" NUL "tags:" NUL "style_envelope:classic" NUL "style_directive:" NUL "provider:" NUL "model:".
    EXPECT_EQ(compute_source_inputs_hash(SummaryInputs{}, "", ""), "a4655e6716b80f9f1b4d11b8d5c4ba5b383f4b056896e4fca36e3ddb7c8c1c32");
    // ... of "transcript:T" NUL "notes:N" NUL "tags:a=#;b=p#v;" NUL "style_envelope:sectioned" NUL "style_directive:S" NUL
    // "provider:openai" NUL "model:m": tags by name, an empty tag as "a=#;".
    EXPECT_EQ(compute_source_inputs_hash(hash_inputs(), "openai", "m"), "dcaf7a714f8dc3f2412cd7e7195d73d8793dc64dd12375ddaaca6caebdd7e0d5");
}

TEST(SourceInputsHash, WhatChangesIt) {
    // Each case is compared with this one value, so a row tells only whether the hash moved, not
    // what it became.
    const std::string base = compute_source_inputs_hash(hash_inputs(), "openai", "m");
    struct Case {
        const char* name;
        // A plain function pointer is enough, because none of the lambdas captures anything.
        void (*change)(SummaryInputs&);
        bool changes;
    };
    // Title, attendees and session id stay out of the hash, although the first two appear in the
    // prompt, so editing them does not mark a summary's inputs as changed. The style directive is
    // hashed untrimmed, so one added space counts. The boundary row joins to the same text "TN" as
    // the base.
    const Case cases[] = {
        {"tag order", [](SummaryInputs& in) { std::swap(in.tags[0], in.tags[1]); }, false},
        {"title", [](SummaryInputs& in) { in.title.reset(); }, false},
        {"attendee", [](SummaryInputs& in) { in.attendees[0].name = "Bea"; }, false},
        {"session id", [](SummaryInputs& in) { in.session_id = "tamsu-2"; }, false},
        {"output form", [](SummaryInputs& in) { in.style_envelope = PromptOutput::classic; }, true},
        {"transcript", [](SummaryInputs& in) { in.transcript += " "; }, true},
        {"notes", [](SummaryInputs& in) { in.notes.clear(); }, true},
        {"tag directive", [](SummaryInputs& in) { in.tags[1].directive = "d"; }, true},
        {"tag vocabulary", [](SummaryInputs& in) { in.tags[0].vocabulary.clear(); }, true},
        {"style directive", [](SummaryInputs& in) { in.style_directive = "S "; }, true},
        // Text moved across a field boundary is told apart by the labels and separators.
        {"boundary", [](SummaryInputs& in) { in.transcript = "TN"; in.notes = ""; }, true},
    };
    for (const auto& c : cases) {
        // Each row starts from fresh inputs, so its change cannot carry over into the next.
        auto in = hash_inputs();
        c.change(in);
        EXPECT_EQ(compute_source_inputs_hash(in, "openai", "m") != base, c.changes) << c.name;
    }
    // Provider and model are arguments and not part of the inputs, so they are varied separately,
    // one at a time.
    EXPECT_NE(compute_source_inputs_hash(hash_inputs(), "groq", "m"), base);
    EXPECT_NE(compute_source_inputs_hash(hash_inputs(), "openai", "m2"), base);
}

}  // namespace
