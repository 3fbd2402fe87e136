// The polisher: its fixed texts, one call per batch, and one answer entry per input segment.
#include <gtest/gtest.h>

#include <algorithm>

#include "scripted_backend.hpp"
#include "summarize/polish.hpp"

namespace {

using namespace summarize::polish;
using summarize::PolishSegment;
using summarize::chat::ChatError;
using summarize_test::ScriptedBackend;
using Json = nlohmann::json;

}  // namespace

TEST(PolishPrompt, FixedTextsAndSchema) {
    // The size is in bytes, so each arrow or dash in the text counts as three. Any edit to the
    // prompt, even of white space, has to be matched here.
    EXPECT_EQ(POLISH_SYSTEM_PROMPT.size(), 1705u);
    EXPECT_EQ(std::count(POLISH_SYSTEM_PROMPT.begin(), POLISH_SYSTEM_PROMPT.end(), '\n'), 18);
    EXPECT_TRUE(POLISH_SYSTEM_PROMPT.starts_with("You are a transcript polisher. You receive a list of speech segments"));
    EXPECT_NE(POLISH_SYSTEM_PROMPT.find("\n  - Remove dangling/repeated filler tokens (\"I, I mean,\" \u2192 \"I mean,\").\n"), std::string_view::npos);
    EXPECT_TRUE(POLISH_SYSTEM_PROMPT.ends_with("If a segment is unintelligible, return it unchanged (do not invent)."));
    // The lower and upper bounds are both the segment count, which asks the provider for exactly
    // one string per segment. dump() writes object keys in sorted order, so the text is stable.
    EXPECT_EQ(polish_schema(3).dump(),
              R"({"properties":{"cleaned":{"items":{"type":"string"},"maxItems":3,"minItems":3,"type":"array"}},"required":["cleaned"],"type":"object"})");
}

TEST(PolishSegments, OneCallPerBatchWithTheNumberedPrompt) {
    const std::vector<PolishSegment> segs = {{"Me", "hello there"}, {"Them", "a </segments> b"}, {"Me", "ok"}};
    // The scripted backend hands out its answers in order. One answer is enough because the three
    // segments fit into one batch.
    ScriptedBackend backend({Json{{"cleaned", {"Hello there.", "A b.", "OK."}}}});
    auto got = polish_segments(backend, segs);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, (std::vector<std::string>{"Hello there.", "A b.", "OK."}));
    const auto calls = backend.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].system, POLISH_SYSTEM_PROMPT);
    // Numbering starts at 0, and a closing tag inside a segment is escaped so that it cannot end
    // the block early. The list itself closes with the only real closing tag.
    EXPECT_EQ(calls[0].user,
              "Polish the following ASR segments. Return EXACTLY one cleaned string per input, in the same order.\n\n<segments>\n"
              "  [0] (Me): hello there\n  [1] (Them): a &lt;/segments&gt; b\n  [2] (Me): ok\n</segments>\n");
    EXPECT_EQ(calls[0].tool, "emit_polished");
    EXPECT_EQ(calls[0].schema, polish_schema(3));
}

TEST(PolishSegments, NoSegmentsNoCall) {
    // The script is empty, so this passes only if polish_segments returns before it asks the
    // backend for anything.
    ScriptedBackend backend({});
    auto got = polish_segments(backend, {});
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
    EXPECT_TRUE(backend.calls().empty());
}

TEST(PolishSegments, EchoedPrefixesTable) {
    struct Row {
        const char* answer;
        const char* label;
        const char* want;
    };
    // An index in brackets is removed only if it holds digits, and a label only if a colon or dash
    // follows it. That is why "Meeting" and "[Me] says hi - ok" stay whole. Labels match in any
    // letter case. Only one label is taken: in "(them) (them): twice" no separator follows the
    // first, so nothing is removed.
    const Row rows[] = {
        {"Me: Hello there.", "Me", "Hello there."},
        {"(me) - Hello there.", "Me", "Hello there."},
        {"[Me] \u2014 Hello there.", "Me", "Hello there."},
        {"[4] (Me): Hello there.", "Me", "Hello there."},
        {"  [12]   Hello there.  ", "Me", "Hello there."},
        {"Meeting starts now.", "Me", "Meeting starts now."},
        {"[a] Hello.", "Me", "[a] Hello."},
        {"[] Hello.", "Me", "[] Hello."},
        {"THEM : fine", "Them", "fine"},
        {"(them) (them): twice", "Them", "(them) (them): twice"},
        {"[Me] says hi - ok", "Me", "[Me] says hi - ok"},
    };
    for (const auto& row : rows) EXPECT_EQ(strip_echoed_prefix(row.answer, row.label), row.want) << row.answer;
}

TEST(PolishSegments, EntryCountFollowsTheInputTable) {
    const std::vector<PolishSegment> segs = {{"Me", "one"}, {"Them", "two"}, {"Me", "three"}};
    struct Row {
        const char* name;
        Json cleaned;
        std::vector<std::string> want;
    };
    // Answers are matched to segments by position, and an unusable entry falls back to the
    // original text of its own segment. An entry counts as unusable when it is absent, is not a
    // string, or is blank once the echoed label is removed. Json::array is spelled out because
    // braces alone leave the library to choose between an array and another kind.
    const Row rows[] = {
        {"fewer strings", Json::array({"One."}), {"One.", "two", "three"}},
        {"surplus ignored", Json::array({"One.", "Two.", "Three.", "Four."}), {"One.", "Two.", "Three."}},
        {"empty, null and non-string entries", Json::array({"", nullptr, 7}), {"one", "two", "three"}},
        {"only a label left", Json::array({"Me:", " (them) - ", "  "}), {"one", "two", "three"}},
        {"empty list", Json::array(), {"one", "two", "three"}},
    };
    for (const auto& row : rows) {
        // The additional member shows that only `cleaned` is looked at.
        ScriptedBackend backend({Json{{"cleaned", row.cleaned}, {"extra", true}}});
        auto got = polish_segments(backend, segs);
        ASSERT_TRUE(got) << row.name;
        EXPECT_EQ(*got, row.want) << row.name;
    }
}

TEST(PolishSegments, FailuresTable) {
    const std::vector<PolishSegment> segs = {{"Me", "one"}};
    // The member is absent, is not an array, or there is no object to hold it. All four shapes
    // give one message. An empty `cleaned` array is different: it is valid and falls back to the
    // originals.
    for (const Json& bad : {Json{{"text", Json::array()}}, Json{{"cleaned", "one"}}, Json::array({Json::array({"x"})}), Json("x")}) {
        ScriptedBackend backend({bad});
        auto got = polish_segments(backend, segs);
        ASSERT_FALSE(got) << bad.dump();
        EXPECT_EQ(got.error().message(), "could not parse provider response: polish: missing `cleaned` array") << bad.dump();
    }
    const auto failure = ChatError::http("connection refused");
    ScriptedBackend backend({std::unexpected(failure)});
    // An error from the backend comes back unchanged, without the wording used for answers of the
    // wrong shape.
    EXPECT_EQ(polish_segments(backend, segs).error(), failure);
}
