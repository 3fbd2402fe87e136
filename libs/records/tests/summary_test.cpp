/*
 * Checks how summary records are read from loosely shaped JSON and how they are written back. A
 * table of cases sends each input through SummaryStructured::deserialize and then write_compact,
 * so the cleaning rules show up as text that is compared whole. The later tests cover the nesting
 * limit and the indented layout of SessionSummary and AnalysisResult. Those two outer records
 * insist on all their keys, while the structured part requires only tldr and treats a missing list
 * as empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "jsonrec/jsonrec.hpp"
#include "records/summary.hpp"

namespace {

using records::SessionSummary;
using records::SummaryStructured;

// Counts pieces, not bytes: 2500 copies of a two-byte character make a string of 5000 bytes.
std::string repeat(std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// One expected column serves both outcomes, and the test picks the comparison by whether the read
// succeeded.
struct LenientCase {
    std::string name;
    std::string input;     // the value of `structured`
    std::string expected;  // the record written back compactly, or the error's leading text
};

// The expected record, written compactly; each member given as JSON text.
struct Out {
    // Goes into the JSON text unchanged, so quotation marks within it must already be escaped by
    // the case.
    std::string tldr;  // the text, without quotation marks
    // The empty-list defaults let a case name just the members it is about, with designated
    // initializers.
    std::string action_items = "[]";
    std::string decisions = "[]";
    std::string open_questions = "[]";
    std::string key_topics = "[]";
};
// The order of the keys has to match the writer, since the two texts are compared as strings.
std::string out(const Out& o) {
    return "{\"tldr\":\"" + o.tldr + "\",\"action_items\":" + o.action_items + ",\"decisions\":" + o.decisions +
           ",\"open_questions\":" + o.open_questions + ",\"key_topics\":" + o.key_topics + "}";
}

// GoogleTest finds this by argument-dependent lookup and uses it to print a parameter, so a
// failure shows the case name and not the raw bytes of the struct.
void PrintTo(const LenientCase& c, std::ostream* os) { *os << c.name; }

// Plain lists and action items treat their elements differently. In a plain list, numbers and
// booleans become text, nulls, empty strings and nested arrays are dropped, and an object gives
// its item or value member or else its whole JSON. In action items an object with no usable text
// is dropped: {"other":1} disappears there but stays as JSON in open_questions. In both, an empty
// text member blocks the fallback to item.
class LenientStructured : public ::testing::TestWithParam<LenientCase> {};

TEST_P(LenientStructured, ReadsAndCleans) {
    const auto& c = GetParam();
    // Wrongly typed values are turned into text where possible: a tldr of 42 reads as "42", and an
    // object becomes its JSON with sorted keys and the later of two equal keys. A repeated tldr in
    // the record itself is still an error.
    auto read = SummaryStructured::deserialize(c.input);
    // Errors are compared by their beginning, so the position at the end of a message does not
    // matter. A case meant to succeed fails here too, because an error message does not begin with
    // the expected JSON.
    if (!read) {
        EXPECT_TRUE(read.error().starts_with(c.expected)) << read.error();
        return;
    }
    auto written = jsonrec::write_compact(*read);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, c.expected);
}

// Each character takes two bytes in UTF-8, so a limit of 2000 counted in bytes would keep only
// half of the expected text and could be told apart.
const std::string k2500 = repeat("\u00e9", 2500);
const std::string k2000 = repeat("\u00e9", 2000);

// The line feed decides whether a string is a bulleted list: "- first\n- second" gives two items
// without dashes, while "- only" has no line feed and keeps its dash. Entities are decoded in one
// pass with the ampersand first, so "&amp;lt;x&amp;gt;" becomes "&lt;x&gt;" and then "<x>",
// whereas "&amp;amp;" ends as "&amp;". Tags were removed before that, so the decoded brackets
// survive. The function at the end turns each case name into a test name, so names must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LenientStructured,
    ::testing::Values(
        // Dash lists: bullets go only when the text has a line feed.
        LenientCase{"dash_lines", R"({"tldr":"t","action_items":"- first\n- second"})",
                    out({.tldr = "t", .action_items = R"([{"text":"first"},{"text":"second"}])"})},
        LenientCase{"single_dash_line_keeps_dash", R"({"tldr":"t","action_items":"- only"})",
                    out({.tldr = "t", .action_items = R"([{"text":"- only"}])"})},
        LenientCase{"mixed_bullets_and_crlf", "{\"tldr\":\"t\",\"decisions\":\"\u2022 * a\\r\\n  -b\\n\\n\"}",
                    out({.tldr = "t", .decisions = R"(["a","b"])"})},
        // Item lists: text before the first element is ignored.
        LenientCase{"item_elements",
                    R"({"tldr":"t","key_topics":"intro <item>one</item><item id=\"2\">two</item>\n<item> three </item>"})",
                    out({.tldr = "t", .key_topics = R"(["one","two","three"])"})},
        LenientCase{"item_piece_without_close_bracket", R"({"tldr":"t","key_topics":"<item>a</item><item"})",
                    out({.tldr = "t", .key_topics = R"(["a"])"})},
        // Entities are decoded after markup is removed, in the listed order.
        LenientCase{"entities_keep_brackets", R"({"tldr":"&lt;b&gt;bold&lt;/b&gt; &quot;q&quot; &#39;s&apos; a&nbsp;b"})",
                    out({.tldr = R"(<b>bold</b> \"q\" 's' a b)"})},
        LenientCase{"tags_removed", R"({"tldr":"<p>Hello <b>world</b></p>"})", out({.tldr = "Hello world"})},
        LenientCase{"open_tag_drops_rest", R"({"tldr":"keep < lost"})", out({.tldr = "keep"})},
        LenientCase{"stray_close_bracket_dropped", R"({"tldr":"a > b"})", out({.tldr = "a  b"})},
        LenientCase{"amp_decoded_first", R"({"tldr":"&amp;lt;x&amp;gt;"})", out({.tldr = "<x>"})},
        // The 2000-character cut counts characters, after trimming.
        LenientCase{"cut_to_2000_characters", "{\"tldr\":\"   " + k2500 + "   \"}", out({.tldr = k2000})},
        LenientCase{"exactly_2000_after_trim", "{\"tldr\":\"  " + k2000 + "\\n\"}", out({.tldr = k2000})},
        // Values of other types.
        LenientCase{"tldr_number", R"({"tldr":42})", out({.tldr = "42"})},
        LenientCase{"tldr_null", R"({"tldr":null})", out({.tldr = ""})},
        LenientCase{"tldr_object_sorted_later_duplicate_wins", R"({"tldr":{"b":1,"a":2,"a":[true,1.5]}})",
                    out({.tldr = R"({\"a\":[true,1.5],\"b\":1})"})},
        LenientCase{"list_null", R"({"tldr":"t","decisions":null})", out({.tldr = "t"})},
        LenientCase{"list_array_drops_empty_null_and_nested", R"({"tldr":"t","decisions":[" a ","",null,["x"],7,false]})",
                    out({.tldr = "t", .decisions = R"(["a","7","false"])"})},
        LenientCase{"list_number", R"({"tldr":"t","key_topics":5})", out({.tldr = "t", .key_topics = R"(["5"])"})},
        LenientCase{"list_object_element_by_member", R"({"tldr":"t","open_questions":[{"value":"v","x":1},{"text":""}]})",
                    out({.tldr = "t", .open_questions = R"(["v","{\"text\":\"\"}"])"})},
        LenientCase{"list_object_with_empty_text_becomes_json", R"({"tldr":"t","decisions":[{"text":"","item":"x"}]})",
                    out({.tldr = "t", .decisions = R"(["{\"item\":\"x\",\"text\":\"\"}"])"})},
        LenientCase{"action_empty_text_not_replaced_by_item", R"({"tldr":"t","action_items":[{"text":"","item":"x"}]})",
                    out({.tldr = "t"})},
        LenientCase{"action_description_owner_number",
                    R"({"tldr":"t","action_items":[{"description":"ship","owner":7,"due":[]},"plain",null,{"other":1}]})",
                    out({.tldr = "t", .action_items = R"([{"text":"ship","owner":"7"},{"text":"plain"}])"})},
        LenientCase{"action_item_member_with_due", R"({"tldr":"t","action_items":[{"item":"a","due":"Fri","owner":""}]})",
                    out({.tldr = "t", .action_items = R"([{"text":"a","due":"Fri"}])"})},
        LenientCase{"action_items_object_gives_nothing", R"({"tldr":"t","action_items":{"text":"x"}})",
                    out({.tldr = "t"})},
        // Shapes a model may give a field.
        LenientCase{"tldr_object_with_text_member_stays_json", R"({"tldr":{"text":"x"}})", out({.tldr = R"({\"text\":\"x\"})"})},
        LenientCase{"doubly_encoded_ampersand_ends_encoded_once", R"({"tldr":"a &amp;amp; b"})", out({.tldr = "a &amp; b"})},
        LenientCase{"four_marked_lines", "{\"tldr\":\"t\",\"decisions\":\"- a\\n* b\\n\\n\u2022 c\"}",
                    out({.tldr = "t", .decisions = R"(["a","b","c"])"})},
        LenientCase{"items_with_text_between", R"({"tldr":"t","decisions":"<item>a</item> and <item n=\"2\">b</item> tail"})",
                    out({.tldr = "t", .decisions = R"(["a","b"])"})},
        LenientCase{"open_questions_every_element_kind",
                    R"({"tldr":"t","open_questions":["s",{"item":"i"},{"other":1},null,[],7,true]})",
                    out({.tldr = "t", .open_questions = R"(["s","i","{\"other\":1}","7","true"])"})},
        LenientCase{"key_topics_empty_object", R"({"tldr":"t","key_topics":{}})", out({.tldr = "t", .key_topics = R"(["{}"])"})},
        LenientCase{"action_items_every_element_kind",
                    R"({"tldr":"t","action_items":[{"item":"a","owner":"o","due":null},{"owner":"x"},"s",""]})",
                    out({.tldr = "t", .action_items = R"([{"text":"a","owner":"o"},{"text":"s"}])"})},
        LenientCase{"action_items_null", R"({"tldr":"t","action_items":null})", out({.tldr = "t"})},
        LenientCase{"action_text_null_not_replaced_by_item", R"({"tldr":"t","action_items":[{"text":null,"item":"x"}]})",
                    out({.tldr = "t"})},
        // Fields left out: lists are empty, tldr is required.
        LenientCase{"lists_left_out", R"({"tldr":"t","unknown":[1,2]})", out({.tldr = "t"})},
        LenientCase{"tldr_left_out", R"({"decisions":[]})", "missing field `tldr`"},
        LenientCase{"array_form_tldr_only", R"(["t"])", out({.tldr = "t"})},
        LenientCase{"array_form_empty", R"([])", "invalid length 0, expected struct SummaryStructured with 5 elements"},
        LenientCase{"duplicate_key", R"({"tldr":"a","tldr":"b"})", "duplicate field `tldr`"},
        LenientCase{"not_a_record", R"("text")", "invalid type: string \"text\", expected struct SummaryStructured"},
        LenientCase{"syntax_error_inside_value", R"({"tldr":[1,}])", "expected value"}),
    [](const auto& info) { return info.param.name; });

// Although tldr accepts values of other types, depth is still limited. The brackets are balanced,
// so the 200 levels are the only reason for this text to fail.
TEST(SummaryStructured, NestingBudgetStillApplies) {
    std::string deep = "{\"tldr\":" + repeat("[", 200) + repeat("]", 200) + "}";
    auto r = SummaryStructured::deserialize(deep);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("recursion limit exceeded")) << r.error();
}

// The exact bytes expected from the writer: two-space indentation, empty lists on one line and no
// line feed at the end. The first action item has no due and the second has neither owner nor due,
// and such keys are left out, not written as null.
const char* kSummaryFile = R"({
  "schema_version": 1,
  "session_id": "tamsu-1",
  "provider": "openai",
  "model": "m",
  "generated_at_unix_seconds": -2,
  "source_inputs_hash": "h",
  "structured": {
    "tldr": "t",
    "action_items": [
      {
        "text": "a",
        "owner": "o"
      },
      {
        "text": "b"
      }
    ],
    "decisions": [],
    "open_questions": [],
    "key_topics": [
      "k"
    ]
  },
  "markdown": "# t",
  "user_edited": false
})";

TEST(SessionSummary, WritesEveryMemberAndLeavesOutAbsentOwnerAndDue) {
    // The members are filled by position, so their order must follow the struct. An empty pair of
    // braces and std::nullopt both stand for an absent owner or due, and the time of -2 shows that
    // the field is signed.
    SessionSummary s{1, "tamsu-1", "openai", "m", -2, "h", {"t", {{"a", "o", std::nullopt}, {"b", {}, {}}}, {}, {}, {"k"}},
                     "# t", false};
    auto bytes = s.to_json_pretty();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, kSummaryFile);
    // Reading the written text back shows that an omitted owner or due returns as absent.
    auto back = SessionSummary::deserialize(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

TEST(SessionSummary, EveryKeyIsRequired) {
    std::string without_flag = kSummaryFile;
    // The comma before the key belongs to the removed piece. If it stayed, the text would end in a
    // trailing comma and fail as bad syntax, not as a missing field.
    const std::string flag = ",\n  \"user_edited\": false";
    // This relies on the exact layout of kSummaryFile: if the piece were not found, erase would
    // throw std::out_of_range.
    without_flag.erase(without_flag.find(flag), flag.size());
    auto r = SessionSummary::deserialize(without_flag);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("missing field `user_edited` at line")) << r.error();

    // The inner ["t"] is a valid short form of the structured part, as the array_form_tldr_only
    // case shows. The error therefore concerns the outer array, which has eight of its nine
    // elements and lacks the flag.
    auto short_array = SessionSummary::deserialize(R"([1,"s","p","m",0,"h",["t"],"md"])");
    ASSERT_FALSE(short_array);
    EXPECT_TRUE(short_array.error().starts_with("invalid length 8, expected struct SessionSummary with 9 elements"))
        << short_array.error();
}

// An array gives the members in the order prompt_id, prompt_name, markdown and time.
TEST(AnalysisResult, ReadsBothFormsWithEveryKeyRequired) {
    auto full = records::AnalysisResult::deserialize(R"(["p","P","md",5])");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(*full, (records::AnalysisResult{"p", "P", "md", 5}));
    // Writing gives an object with named keys even though the record was read from an array.
    auto written = full->to_json_pretty();
    ASSERT_TRUE(written);
    EXPECT_EQ(*written,
              "{\n  \"prompt_id\": \"p\",\n  \"prompt_name\": \"P\",\n  \"markdown\": \"md\",\n"
              "  \"generated_at_unix_seconds\": 5\n}");

    // No element may be left out at the end, unlike in SummaryStructured, where an array with tldr
    // alone is enough.
    auto short_array = records::AnalysisResult::deserialize(R"(["p","P","md"])");
    ASSERT_FALSE(short_array);
    EXPECT_TRUE(short_array.error().starts_with("invalid length 3, expected struct AnalysisResult with 4 elements"));
    auto missing = records::AnalysisResult::deserialize(R"({"prompt_id":"p","prompt_name":"P","markdown":"m"})");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("missing field `generated_at_unix_seconds`"));
}

}  // namespace
