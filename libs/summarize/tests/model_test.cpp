// Reading a tool input into the summary records, cleaning its fields, and the size rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jsonrec/jsonrec.hpp"
#include "records/summary_lenient.hpp"
#include "summarize/model.hpp"
#include "testing/log_lines.hpp"

namespace {

using namespace summarize::model;
using Json = nlohmann::json;

std::string repeat(std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Lets the tables hold their input as JSON text. Json::parse throws on malformed text, so every
// literal passed here has to be valid JSON; wrong shapes are fine, broken syntax is not.
jsonrec::Node node(std::string_view json_text) { return jsonrec::node_from_json(Json::parse(json_text)); }

// The result of write_compact is dereferenced without a check, so this helper is only for values
// that can be written. Comparing the written text also shows which optional members are left out.
template <class T>
std::string compact(const T& value) {
    return *jsonrec::write_compact(value);
}
// A bare section list is not a record of its own, so it is written through the codec that handles
// it as a field.
std::string compact_list(const std::vector<Section>& sections) {
    jsonrec::Writer w(false);
    LenientSectionsCodec::write(w, sections);
    return w.take();
}

TEST(SanitizeField, EdgeCases) {
    struct Case {
        std::string in, out;
    };
    // A lone ">" is dropped and its two neighbouring spaces stay, so "a > b" becomes "a  b". An
    // unclosed "<" swallows the rest of the text, so "x < y" becomes "x". Since tags are removed
    // before entities are decoded, a result can hold tags again. Text over 2000 characters is cut
    // to 2000.
    const Case cases[] = {
        // Tags go first, then every doubly encoded bracket is decoded twice over into a real tag.
        {"  <b>Ship</b> the &amp;lt;b&amp;gt;beta&amp;lt;/b&amp;gt; build  ", "Ship the <b>beta</b> build"},
        {"a > b", "a  b"},
        {"x < y", "x"},
        {repeat("a", 2500), repeat("a", 2000)},
        {"<b> </b>  <i></i> ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_field(c.in), c.out) << c.in.substr(0, 40);
}

TEST(ParseItemList, EdgeCases) {
    struct Case {
        std::string in;
        std::vector<std::string> out;
    };
    // Tagged items are read first by their tags, with attributes allowed; other text is split into
    // lines. A leading run of bullet marks and spaces is removed, so "-x" needs no space after the
    // dash, but a tab ends the run and the dash behind it stays. Numbering such as "1." is kept,
    // and entries left blank are dropped.
    const Case cases[] = {
        {"<items><item>a</item><item n=2> b </item></items>", {"a", "b"}},
        {"- one\n* two\n\u2022 three\n\n  - \n1. four", {"one", "two", "three", "1. four"}},
        {"\t- tab stops the run\n-x", {"- tab stops the run", "x"}},
        {"just one text", {"just one text"}},
        {"   ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_item_list(c.in), c.out) << c.in;
}

TEST(ValueToText, EdgeCases) {
    struct Case {
        const char* json;
        std::optional<std::string> out;
    };
    // An object is searched for a known text member and the value found is read the same way
    // again, so {"value":{"item":"deep"}} gives "deep". When the chosen member gives no text, or
    // there is none, the whole object becomes JSON text with its keys sorted. Arrays, null and
    // strings that are blank after cleaning give no value.
    const Case cases[] = {
        {R"({"text":null,"item":"x"})", R"({"item":"x","text":null})"},  // only `text` is tried
        {R"({"owner":"o"})", R"({"owner":"o"})"},
        {"3", "3"},
        {"[1]", std::nullopt},
        {"null", std::nullopt},
        {R"(" <i></i> ")", std::nullopt},
        {R"({"value":{"item":"deep"}})", "deep"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_to_text(node(c.json)), c.out) << c.json;
}

TEST(LenientFields, ActionItemsStringListAndText) {
    // `item` is accepted in place of `text`, and a plain string becomes an item with neither owner
    // nor due. The object with only an owner and the null have no text, so they are dropped
    // without failing the others.
    EXPECT_EQ(compact(summary_lenient::action_items_from_value(node(R"([{"item":"a","owner":"o"},"plain",{"owner":"x"},null])"))),
              R"([{"text":"a","owner":"o"},{"text":"plain"}])");
    EXPECT_EQ(compact(summary_lenient::action_items_from_value(node(R"("- one\n- two")"))), R"([{"text":"one"},{"text":"two"}])");
    // A single object is not taken as a list of one; only arrays and text give action items here.
    EXPECT_TRUE(summary_lenient::action_items_from_value(node(R"({"text":"x"})")).empty());
    // A scalar is turned into text and becomes the only entry.
    EXPECT_EQ(summary_lenient::string_list_from_value(node("true")), std::vector<std::string>{"true"});
    // This reader does not look inside an object for a text member, as value_to_text does, but
    // keeps the whole object as JSON text.
    EXPECT_EQ(summary_lenient::text_from_value(node(R"({"text":"x"})")), R"({"text":"x"})");
}

TEST(LenientSections, KeepsReadableSectionsAndDropsTheRest) {
    struct Case {
        const char* name;
        const char* json;
        const char* sections;  // written back compactly
    };
    // A bad element removes only itself. An empty heading is allowed while there is content, but a
    // missing heading is not. In the array form one to three elements stand for heading, bullets
    // and content, so an empty array and one of four are both dropped. Content given as text is
    // split like any item list.
    const Case cases[] = {
        {"empty heading with content kept",
         R"([{"heading":"","content":["c"]},{"heading":"  ","content":[]},{"heading":"h","bullets":"yes"},{"content":["x"]}])",
         R"([{"heading":"","bullets":false,"content":["c"]}])"},
        {"array forms of one to three elements",
         R"([["only"],["b",true],["c",false,"- x\n- y"],[],["d",true,[],"extra"]])",
         R"([{"heading":"only","bullets":false,"content":[]},{"heading":"b","bullets":true,"content":[]},{"heading":"c","bullets":false,"content":["x","y"]}])"},
        {"bullets must be a boolean when present", R"([{"heading":"a","bullets":null},{"heading":"b","bullets":1},{"heading":"c","bullets":true}])",
         R"([{"heading":"c","bullets":true,"content":[]}])"},
        {"other element kinds fail", R"(["text",5,null,{"heading":{"text":"t"},"extra":1}])",
         R"([{"heading":"{\"text\":\"t\"}","bullets":false,"content":[]}])"},
        {"not an array", R"({"heading":"h"})", "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact_list(lenient_sections(node(c.json))), c.sections) << c.name;
}

TEST(ReadToolInput, ClassicForms) {
    struct Case {
        const char* name;
        const char* json;
        const char* out;  // the record, or the reader's message
    };
    // Only `tldr` must be present; absent lists become empty. The array form is read by position,
    // and its two length errors differ: an empty array lacks the required first element, while a
    // sixth element is one too many. Unknown members of an object are ignored, but surplus array
    // elements are not.
    const Case cases[] = {
        {"no decisions", R"({"tldr":"t","key_topics":["k"]})",
         R"({"tldr":"t","action_items":[],"decisions":[],"open_questions":[],"key_topics":["k"]})"},
        {"extra member ignored", R"({"tldr":"t","title":"x"})",
         R"({"tldr":"t","action_items":[],"decisions":[],"open_questions":[],"key_topics":[]})"},
        {"array of five in field order", R"(["t",["a"],["d"],["q"],["k"]])",
         R"({"tldr":"t","action_items":[{"text":"a"}],"decisions":["d"],"open_questions":["q"],"key_topics":["k"]})"},
        {"no tldr", R"({"decisions":["d"]})", "missing field `tldr`"},
        {"array of six", R"(["t",[],[],[],[],[]])", "invalid length 6, expected fewer elements in array"},
        {"empty array", "[]", "invalid length 0, expected struct SummaryStructured with 5 elements"},
        {"a string", R"("just text")", "invalid type: string \"just text\", expected struct SummaryStructured"},
    };
    for (const auto& c : cases) {
        auto read = read_summary_structured(Json::parse(c.json));
        // One column serves both outcomes: a record is compared as its compact JSON and a failure
        // as the reader's message. A record starts with a brace and the messages do not, so the
        // two cannot be mistaken for each other.
        EXPECT_EQ(read ? compact(*read) : read.error(), c.out) << c.name;
    }
}

TEST(ReadToolInput, SectionedForms) {
    struct Case {
        const char* name;
        const char* json;
        const char* out;
    };
    // Leniency covers the lists and not the required text: `sections` of the wrong kind becomes
    // empty, but a missing `exec_summary` is an error. An array of one is accepted because the two
    // list fields behind it may be absent.
    const Case cases[] = {
        {"object", R"({"exec_summary":" e ","sections":[{"heading":"h","bullets":true,"content":["c"]}],"action_items":"- a\n- b"})",
         R"({"exec_summary":"e","sections":[{"heading":"h","bullets":true,"content":["c"]}],"action_items":[{"text":"a"},{"text":"b"}]})"},
        {"sections of the wrong kind give none", R"({"exec_summary":"e","sections":"text"})",
         R"({"exec_summary":"e","sections":[],"action_items":[]})"},
        {"array of one", R"(["e"])", R"({"exec_summary":"e","sections":[],"action_items":[]})"},
        {"no exec_summary", R"({"sections":[]})", "missing field `exec_summary`"},
        {"array of four", R"(["e",[],[],1])", "invalid length 4, expected fewer elements in array"},
        {"a number", "5", "invalid type: integer `5`, expected struct SectionedSummary"},
    };
    for (const auto& c : cases) {
        auto read = read_sectioned_summary(Json::parse(c.json));
        EXPECT_EQ(read ? compact(*read) : read.error(), c.out) << c.name;
    }
}

TEST(ClipText, CutsAtSentenceEndElseWhiteSpaceElseAt1000) {
    const std::string e = "\u00e9";  // two bytes: lengths are counted in characters
    // 7-character words: the last space within the first 1000 characters is the 994th.
    const std::string words = repeat("abcdef ", 300);
    struct Case {
        const char* name;
        std::string in, out;
    };
    // The latest sentence end within the limit wins, so "Go!" loses to the "?" at character 400. A
    // stop at character 1001 is out of reach, and the text is cut hard at 1000. In the Unicode row
    // the cut falls at the wide space, and the plain space before it is then trimmed. The last row
    // is exactly 2 + 997 + 1 = 1000 characters and keeps its outer spaces, since nothing is cut.
    const Case cases[] = {
        {"full stop at 950", repeat(e, 949) + "." + repeat(e, 250), repeat(e, 949) + "."},
        {"last of several sentence ends", "Go! " + repeat(e, 395) + "?" + repeat(e, 1100), "Go! " + repeat(e, 395) + "?"},
        {"stop beyond 1000 does not count", repeat(e, 1000) + ". more", repeat(e, 1000)},
        {"no stop, no space", repeat(e, 1500), repeat(e, 1000)},
        {"no stop, spaces", words, words.substr(0, 993)},
        {"unicode white space, trailing white space trimmed", repeat(e, 500) + " \u3000" + repeat(e, 800), repeat(e, 500)},
        {"within the limit unchanged", "  " + repeat(e, 997) + " ", "  " + repeat(e, 997) + " "},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_text(c.in), c.out) << c.name;
}

TEST(ClipAndValidate, ClassicRules) {
    // Starts from the smallest valid summary, applies one change and returns the validator's
    // answer, so each expectation shows only what it breaks. No value means that the summary is
    // valid.
    auto with = [](auto change) {
        SummaryStructured s;
        s.tldr = "t";
        change(s);
        return validate_classic(s);
    };
    EXPECT_EQ(with([](auto&) {}), std::nullopt);
    // Emptiness is judged over the whole record: a blank TL;DR passes as long as some list has an
    // entry.
    EXPECT_EQ(with([](auto& s) { s.tldr = " \n"; s.key_topics = {"k"}; }), std::nullopt);
    EXPECT_EQ(with([](auto& s) { s.tldr = " \n"; }), "summary is empty");
    // Two limits are broken at once to fix the order of the checks: the TL;DR length is reported
    // before the number of items, and the next line shows that number reported before an overlong
    // string.
    EXPECT_EQ(with([](auto& s) { s.tldr = repeat("a", 1001); s.action_items.resize(51, {"x", {}, {}}); }), "tldr too long: 1001 > 1000");
    EXPECT_EQ(with([](auto& s) { s.action_items.resize(51, {"x", {}, {}}); s.decisions = {repeat("d", 2001)}; }), "too many action items: 51");
    EXPECT_EQ(with([](auto& s) { s.open_questions = {repeat("q", 2001)}; }), "a string field exceeds the per-string cap");
    // The text is 2000 characters but 4000 bytes and still passes, so the cap counts characters.
    // The owner of 3000 characters passes too, because this check does not cover owners.
    EXPECT_EQ(with([](auto& s) { s.action_items = {{repeat("\u00e9", 2000), repeat("o", 3000), {}}}; }), std::nullopt);

    // The capture has to exist before clip_classic runs, or the line checked below would be
    // missed.
    testing_support::LogLines log(logging::Level::Info);
    SummaryStructured s;
    // 399 + 1 + 1100 gives 1500 characters. The only full stop is the 400th, so the clipped text
    // is 400 long, which is the pair of numbers in the log line.
    s.tldr = repeat("w", 399) + "." + repeat("w", 1100);
    s.action_items.resize(60, {"x", {}, {}});
    clip_classic(s);
    EXPECT_EQ(s.tldr, repeat("w", 399) + ".");
    EXPECT_EQ(s.action_items.size(), 50u);
    // Clipping first and validating afterwards must pass; without the clipping, this same summary
    // would be refused for its length.
    EXPECT_EQ(validate_classic(s), std::nullopt);
    // Exactly one line is expected, so cutting the list from 60 to 50 items adds no "clipped" line
    // of its own.
    EXPECT_EQ(log.matching("clipped"), std::vector<std::string>{"INFO summarize::model summary: tldr clipped from 1500 to 400 chars"});
}

TEST(ClipAndValidate, SectionedRules) {
    auto with = [](auto change) {
        SectionedSummary s;
        s.exec_summary = "e";
        change(s);
        return validate_sectioned(s);
    };
    const Section plain{"h", false, {"c"}};
    EXPECT_EQ(with([](auto&) {}), std::nullopt);
    EXPECT_EQ(with([&](auto& s) { s.exec_summary = ""; s.sections = {plain}; }), std::nullopt);
    EXPECT_EQ(with([](auto& s) { s.exec_summary = "\t"; }), "summary is empty");
    // The order of the checks is pinned here and on the next line: summary length, then sections,
    // then action items. This message carries no numbers, unlike the classic one.
    EXPECT_EQ(with([&](auto& s) { s.exec_summary = repeat("a", 1001); s.sections.resize(13, plain); }), "exec_summary too long");
    EXPECT_EQ(with([&](auto& s) { s.sections.resize(13, plain); s.action_items.resize(51, {"x", {}, {}}); }), "too many sections: 13");
    EXPECT_EQ(with([](auto& s) { s.action_items.resize(51, {"x", {}, {}}); }), "too many action items: 51");
    // The per-string cap covers headings as well as the texts of action items, which the next line
    // tests.
    EXPECT_EQ(with([](auto& s) { s.sections = {{repeat("h", 2001), true, {}}}; }), "a string field exceeds the per-string cap");
    EXPECT_EQ(with([](auto& s) { s.action_items = {{repeat("x", 2001), {}, {}}}; }), "a string field exceeds the per-string cap");

    testing_support::LogLines log(logging::Level::Info);
    SectionedSummary s;
    // With neither a sentence end nor a space to cut at, the text is cut at exactly 1000
    // characters.
    s.exec_summary = repeat("w", 1500);
    s.sections.resize(15, plain);
    s.action_items.resize(51, {"x", {}, {}});
    clip_sectioned(s);
    EXPECT_EQ(s.exec_summary, repeat("w", 1000));
    EXPECT_EQ(s.sections.size(), 12u);
    EXPECT_EQ(s.action_items.size(), 50u);
    EXPECT_EQ(validate_sectioned(s), std::nullopt);
    EXPECT_EQ(log.matching("clipped"), std::vector<std::string>{"INFO summarize::model analysis: exec_summary clipped from 1500 to 1000 chars"});
}

TEST(HmsToSeconds, Forms) {
    struct Case {
        const char* in;
        std::uint32_t out;
    };
    // Exactly three parts are needed, otherwise the result is 0. A part that is not a number
    // counts as 0 while the others still count, so "00:xx:10" gives 10. One plus sign is accepted,
    // but a minus or a leading space is not. Minutes and seconds have no upper limit: 90 * 60 + 75
    // = 5475. An hour value too large for 32 bits reads as 0, while 1193047 * 3600 = 4294969200
    // wraps to 1904.
    const Case cases[] = {
        {"01:02:03", 3723}, {"1:2", 0},       {"00:xx:10", 10},       {"+1:00:00", 3600}, {"-1:00:00", 0},
        {"1:2:3:4", 0},     {"::", 0},        {"++1:00:00", 0},       {" 1:00:00", 0},    {"0:90:75", 5475},
        {"", 0},            {"4294967296:0:0", 0}, {"1193047:0:0", 1904},  // 1193047 * 3600 wraps past 2^32
    };
    for (const auto& c : cases) EXPECT_EQ(hms_to_seconds(c.in), c.out) << c.in;
}

}  // namespace
