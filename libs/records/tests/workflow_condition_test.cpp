/*
 * Exercises the recursive condition tree of a workflow: JSON text is read into ConditionNode
 * values, compared with trees built in code, and written out again. The reading tests cover the
 * object and array forms of a node, the different tag rules at the root and inside a children
 * list, the exact error texts, and the limit on nesting. The writing tests pin the indented layout
 * and check that written trees read back equal. The last tests call the two workflow_engine
 * functions directly, one on already parsed nodes and one on a writer that is in the middle of an
 * object.
 */
#include <gtest/gtest.h>

#include <string>

#include "jsonrec/jsonrec.hpp"
#include "read_errors.hpp"
#include "records/workflow_condition.hpp"

namespace {

using records::ConditionNode;
namespace condition = records::condition;
using records_test::ErrorCase;
using records_test::file_error;

// Reports a failed read without stopping the test and hands back a default node, so the caller's
// comparison still has a value to work on.
ConditionNode read(std::string_view bytes) {
    auto r = jsonrec::read_bytes<ConditionNode>(bytes);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : ConditionNode{};
}

// Builds a chain of nodes with an empty list at the bottom. Depth 2 gives
// `{"type":"all","children":[{"type":"all","children":[]}]}`, so each node adds one object and one
// array to the nesting.
std::string nested_all(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += R"({"type":"all","children":[)";
    for (int i = 0; i < depth; ++i) s += "]}";
    return s;
}

// The tag may come after the other members, and members the chosen variant does not use are
// ignored, even `needle`, which belongs to another variant. In array form the tag comes first and
// the variant's own fields follow. Both forms can be mixed within one tree.
TEST(ConditionBodies, ReadsEachVariantFromObjectAndArrayForms) {
    EXPECT_EQ(read(R"({"type": "title_contains", "needle": ""})"), ConditionNode(condition::TitleContains{""}));
    EXPECT_EQ(read(R"({"tag_id": "t1", "type": "has_tag"})"), ConditionNode(condition::HasTag{"t1"}));
    EXPECT_EQ(read(R"({"type": "has_tag", "tag_id": "t1", "note": [1, 2], "needle": "x"})"),
              ConditionNode(condition::HasTag{"t1"}));
    EXPECT_EQ(read(R"(["has_participant", "c1"])"), ConditionNode(condition::HasParticipant{"c1"}));
    EXPECT_EQ(read(R"({"type": "any", "children": []})"), ConditionNode(condition::Any{}));

    ConditionNode mixed = read(R"(["all", [["has_tag", "t1"], {"type": "title_contains", "needle": "sync"}]])");
    ConditionNode expected = condition::All{{condition::HasTag{"t1"}, condition::TitleContains{"sync"}}};
    EXPECT_EQ(mixed, expected);
}

// Positions count from 0 in the order all, any, has_tag, has_participant, title_contains. So 2
// with `t1` is a tag check, `[4, "x"]` a title check and `[0, []]` an empty all. Reordering the
// variants would change what such input means.
TEST(ConditionBodies, NestedNodesMayNameTheirVariantByPosition) {
    ConditionNode node = read(R"({"type": "any", "children": [{"type": 2, "tag_id": "t1"}, [4, "x"], [0, []]]})");
    ConditionNode expected =
        condition::Any{{condition::HasTag{"t1"}, condition::TitleContains{"x"}, condition::All{}}};
    EXPECT_EQ(node, expected);
}

TEST(ConditionBodies, ErrorTexts) {
    // Lengths in array form leave out the tag: `["has_participant"]` counts 0 and
    // `["has_participant", "c1", "c2"]` counts 2. Inside a children list 5 is one past the last
    // position and gives a value error, while -1 and 1.0 are not taken as positions at all and
    // give a type error. Variant names are case-sensitive.
    const ErrorCase cases[] = {
        {R"({"type": "title_contains"})", "missing field `needle`"},
        {R"({"type": "has_tag", "tag_id": "a", "tag_id": "a"})", "duplicate field `tag_id`"},
        {R"({"type": "all", "children": null})", "invalid type: null, expected a sequence"},
        {R"({"type": "has_participant", "contact_id": 7})", "invalid type: integer `7`, expected a string"},
        {R"(["has_participant"])", "invalid length 0, expected struct variant ConditionNode::HasParticipant with 1 element"},
        {R"(["has_participant", "c1", "c2"])", "invalid length 2, expected 1 element in sequence"},
        {R"({"needle": "x"})", "missing field `type`"},
        {R"([])", "missing field `type`"},
        {R"({"type": "all", "type": "any", "children": []})", "duplicate field `type`"},
        {R"({"type": "ALL", "children": []})",
         "unknown variant `ALL`, expected one of `all`, `any`, `has_tag`, `has_participant`, `title_contains`"},
        // The top-level tag is a name only; inside a children list a position is accepted.
        {R"({"type": 2, "tag_id": "t1"})", "invalid type: integer `2`, expected variant identifier"},
        {R"({"type": "all", "children": [{"type": 5}]})", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {R"({"type": "all", "children": [{"type": -1}]})", "invalid type: integer `-1`, expected variant identifier"},
        {R"({"type": "all", "children": [{"type": 1.0}]})", "invalid type: floating point `1.0`, expected variant identifier"},
        {R"({"type": "all", "children": ["has_tag"]})",
         "invalid type: string \"has_tag\", expected internally tagged enum ConditionNode"},
        {R"(true)", "invalid type: boolean `true`, expected internally tagged enum ConditionNode"},
        {R"(x)", "expected value"},
        {"", "EOF while parsing a value"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_error<ConditionNode>(c.input), c.error) << c.input;
}

TEST(ConditionBodies, EachLevelTakesTwoLevelsOfTheNestingBudget) {
    // 63 nodes use 126 levels; the 64th node's children list would be the 128th.
    EXPECT_EQ(file_error<ConditionNode>(nested_all(63)), "");
    EXPECT_EQ(file_error<ConditionNode>(nested_all(64)), "recursion limit exceeded");
    // The much deeper input must give the same answer as the first depth over the limit, which
    // shows that reading ends at the limit instead of descending once per node.
    EXPECT_EQ(file_error<ConditionNode>(nested_all(10000)), "recursion limit exceeded");
}

// The tag comes before the variant's fields and each level adds two spaces. An empty children list
// stays on one line as `[]`, unlike a filled one.
TEST(ConditionWriter, LaysOutChildrenIndentedWithTypeFirst) {
    ConditionNode node = condition::All{{condition::HasTag{"t1"}}};
    EXPECT_EQ(*jsonrec::write_pretty(node),
              "{\n"
              "  \"type\": \"all\",\n"
              "  \"children\": [\n"
              "    {\n"
              "      \"type\": \"has_tag\",\n"
              "      \"tag_id\": \"t1\"\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(*jsonrec::write_pretty(ConditionNode(condition::Any{})), "{\n  \"type\": \"any\",\n  \"children\": []\n}");
}

// The strings hold a quote and a tab, which must be escaped and restored, and one branch is an
// empty node. Both layouts are read back because whitespace must not affect the result.
TEST(ConditionWriter, WrittenTreeReadsBackEqual) {
    ConditionNode tree = condition::Any{{
        condition::All{{condition::HasParticipant{"c\"1"}, condition::TitleContains{"Sync\tweekly"}}},
        condition::HasTag{"t2"},
        condition::Any{},
    }};
    for (bool pretty : {true, false}) {
        auto bytes = jsonrec::write_with(tree, pretty);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(read(*bytes), tree) << *bytes;
    }
}

// deserialize_condition takes the elements of a children list that is already parsed, which is why
// the position 2 is accepted as a tag here. The elements come back in their input order.
TEST(ConditionServices, ChildrenReaderAcceptsPositionsAndStopsAtTheFirstBadElement) {
    auto elements = jsonrec::read_bytes<nlohmann::ordered_json>(R"([[2, "t1"], {"needle": "n", "type": "title_contains"}])");
    ASSERT_TRUE(elements);
    std::vector<jsonrec::Node> nodes;
    for (const auto& e : *elements) nodes.push_back(jsonrec::node_from_json(e));
    auto children = records::workflow_engine::deserialize_condition(nodes);
    ASSERT_TRUE(children) << children.error();
    EXPECT_EQ(*children, (std::vector<ConditionNode>{condition::HasTag{"t1"}, condition::TitleContains{"n"}}));

    // One bad element fails the whole call: the two good nodes before it are not returned, and the
    // caller gets the error alone.
    nodes.push_back(jsonrec::node_from_json(nlohmann::json("x")));
    auto bad = records::workflow_engine::deserialize_condition(nodes);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid type: string \"x\", expected internally tagged enum ConditionNode");
}

// serialize_condition writes a value and no key, so the caller must write the key first.
// Indentation continues from the writer's open object, which puts the node's members at four
// spaces and its closing brace at two.
TEST(ConditionServices, NodeWriterWritesAtTheWritersCurrentLevel) {
    jsonrec::Writer w(true);
    w.begin_object();
    w.key("condition");
    records::workflow_engine::serialize_condition(w, condition::HasTag{"t1"});
    w.end_object();
    EXPECT_EQ(w.take(), "{\n  \"condition\": {\n    \"type\": \"has_tag\",\n    \"tag_id\": \"t1\"\n  }\n}");
}

}  // namespace
