// The workflow records as the command surface reads `req` of workflow_upsert and writes its answers.
#include <gtest/gtest.h>

#include <string>

#include "read_errors.hpp"
#include "records/workflow.hpp"

namespace {

using records::ConditionNode;
using records::Workflow;
namespace condition = records::condition;
using records_test::ErrorCase;
using records_test::ipc_error;

// Members shared by the object requests, without braces, and with trigger and condition left out
// so that the two helpers below can supply them. The text is not valid JSON until one of them
// wraps it.
const std::string kHead =
    R"("id":"w1","name":"Notes","enabled":true,"created_at_unix_seconds":5,)"
    R"("actions":[{"type":"push_integration","integration_id":"i1"}])";

// The argument is inserted as raw JSON, so it can be an object, an array or a bare number. The
// rest of the request is valid, which ties a reported error to the condition.
std::string with_condition(const std::string& condition) {
    return "{" + kHead + R"(,"trigger":"finalized","condition":)" + condition + "}";
}
// Same idea for the trigger, with an empty `all` as the valid condition. A string trigger has to
// be passed with its JSON quotes.
std::string with_trigger(const std::string& trigger) {
    return "{" + kHead + R"(,"condition":{"type":"all","children":[]},"trigger":)" + trigger + "}";
}
// Builds the positional form of a workflow: five fixed elements, then the actions, then the tail.
// The tail brings its own comma: `,1` supplies the seventh element, the timestamp, an empty tail
// leaves six elements, and `,-1,8` makes eight.
std::string as_array(const std::string& actions, const std::string& tail) {
    return R"(["w","n",true,"finalized",["has_tag","t"],)" + actions + tail + "]";
}

// The answer written for `req`, or the reading error.
std::string answer(const std::string& text) {
    // The request goes through a parsed JSON value, not through bytes, so this path uses the
    // reader for values and its error texts. Returning the error as the answer makes a failed read
    // visible in the comparison.
    auto r = Workflow::deserialize_app(nlohmann::json::parse(text));
    if (!r) return r.error();
    return *r->serialize_app();
}

// An empty expected text means that the request is accepted. Some texts differ from the file
// reader's for the same input: an empty trigger object is reported here as a map without a single
// key, where the file reader says `expected value`, and an eighth array element is a length error
// instead of trailing characters.
TEST(WorkflowAtCommandSurface, ErrorTable) {
    // Positions as tags depend on the place: 1 is refused for the root condition and accepted in
    // its children, and action steps refuse 0 even though they sit in a list. Array lengths leave
    // out the tag, so `["run_prompt","p",null]` counts 2. 9223372036854775808 is one past the
    // largest i64 and so a value error, while 1.5 is a type error. A bad value is reported ahead
    // of missing members: `actions` set to 5 is named although `name` is absent.
    const ErrorCase cases[] = {
        {with_condition(R"(["has_tag"])"), "invalid length 0, expected struct variant ConditionNode::HasTag with 1 element"},
        {with_condition(R"(["has_tag","a","b"])"), "invalid length 2, expected 1 element in sequence"},
        {with_condition(R"({"type":"ALL","children":[]})"),
         "unknown variant `ALL`, expected one of `all`, `any`, `has_tag`, `has_participant`, `title_contains`"},
        {with_condition(R"({"type":1,"children":[]})"), "invalid type: integer `1`, expected variant identifier"},
        {with_condition(R"({"type":"all","children":[{"type":1,"children":[]}]})"), ""},
        {with_condition(R"({"type":"all","children":[{"type":5}]})"),
         "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {with_condition(R"({"type":"all","children":[{"type":true}]})"),
         "invalid type: boolean `true`, expected variant identifier"},
        {with_condition(R"({"type":"all","children":{}})"), "invalid type: map, expected a sequence"},
        {with_condition("7"), "invalid type: integer `7`, expected internally tagged enum ConditionNode"},
        {with_condition(R"({"children":[]})"), "missing field `type`"},
        {with_trigger(R"({"imported":true})"), "invalid type: boolean `true`, expected unit"},
        {with_trigger("{}"), "invalid value: map, expected map with a single key"},
        {with_trigger(R"({"imported":null,"deleted":null})"), "invalid value: map, expected map with a single key"},
        {with_trigger("3"), "invalid type: integer `3`, expected string or map"},
        {with_trigger(R"("Imported")"),
         "unknown variant `Imported`, expected one of `finalized`, `deleted`, `imported`, `finalize_failed`"},
        {as_array(R"([["run_prompt","p",null]])", ",1"),
         "invalid length 2, expected struct variant ActionStep::RunPrompt with 3 elements"},
        {as_array(R"([["run_prompt","p",null,null,"x"]])", ",1"), "invalid length 4, expected 3 elements in sequence"},
        {as_array(R"([{"type":"Run_Prompt"}])", ",1"),
         "unknown variant `Run_Prompt`, expected `run_prompt` or `push_integration`"},
        {as_array(R"([{"type":0,"prompt_id":"p"}])", ",1"), "invalid type: integer `0`, expected variant identifier"},
        {as_array("{}", ",1"), "invalid type: map, expected a sequence"},
        {as_array("[]", ",1"), ""},
        {as_array("[]", ",1.5"), "invalid type: floating point `1.5`, expected i64"},
        {as_array("[]", ",9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
        {as_array("[]", ",-1"), ""},
        {as_array("[]", ",-1,8"), "invalid length 8, expected fewer elements in array"},
        {as_array("[]", ""), "invalid length 6, expected struct Workflow with 7 elements"},
        {R"({"id":"w","actions":5,"trigger":5})", "invalid type: integer `5`, expected a sequence"},
        {R"({"id":"w"})", "missing field `name`"},
        {R"({"id":"w","name":5})", "invalid type: integer `5`, expected a string"},
        {"null", "invalid type: null, expected struct Workflow"},
    };
    for (const auto& c : cases) EXPECT_EQ(ipc_error<Workflow>(c.input), c.error) << c.input;
}

// The answer follows the record's member order and not the request's: the shared head puts the
// actions before the trigger, yet they come out after the condition.
TEST(WorkflowAtCommandSurface, AnswersInCompactObjectForm) {
    EXPECT_EQ(answer(with_condition(R"({"type":"all","children":[]})")),
              R"({"id":"w1","name":"Notes","enabled":true,"trigger":"finalized","condition":{"type":"all","children":[]},)"
              R"("actions":[{"type":"push_integration","integration_id":"i1"}],"created_at_unix_seconds":5})");
    // Extra members and array forms are not echoed; the answer is the object form.
    EXPECT_EQ(answer(as_array(R"([{"type":"run_prompt","prompt_id":"p","ui_only":[1]}])", ",-1")),
              R"({"id":"w","name":"n","enabled":true,"trigger":"finalized","condition":{"type":"has_tag","tag_id":"t"},)"
              R"("actions":[{"type":"run_prompt","prompt_id":"p","send_to_integration":null,"write_to_dir":null}],)"
              R"("created_at_unix_seconds":-1})");
    // The single-key map form of a trigger is accepted on input and normalised to the plain string
    // in the answer.
    auto trigger = answer(with_trigger(R"({"imported":null})"));
    EXPECT_NE(trigger.find(R"("trigger":"imported")"), std::string::npos) << trigger;
    auto title = answer(with_condition(R"(["title_contains","Sync"])"));
    EXPECT_NE(title.find(R"("condition":{"type":"title_contains","needle":"Sync"})"), std::string::npos) << title;
    // A has_tag node does not use `children`, so a value that would be a type error in an `all`
    // node is skipped and left out of the answer.
    auto extra = answer(with_condition(R"({"type":"has_tag","tag_id":"t","children":{"bad":1}})"));
    EXPECT_NE(extra.find(R"("condition":{"type":"has_tag","tag_id":"t"})"), std::string::npos) << extra;
}

// The two entry points differ in what they take: the condition one reads a single node with its
// subtree, the action one reads a whole list of steps. The root node names its variant while its
// child uses position 2, the same rule as inside a full workflow.
TEST(WorkflowAtCommandSurface, ConditionAndActionEntryPoints) {
    auto top = ConditionNode::deserialize_app(nlohmann::json::parse(R"({"type":"any","children":[[2,"t1"]]})"));
    ASSERT_TRUE(top) << top.error();
    EXPECT_EQ(*top, ConditionNode(condition::Any{{condition::HasTag{"t1"}}}));
    EXPECT_EQ(*top->serialize_app(), R"({"type":"any","children":[{"type":"has_tag","tag_id":"t1"}]})");

    auto actions = records::ActionStep::deserialize_app(nlohmann::json::parse(R"([["push_integration","i1"]])"));
    ASSERT_TRUE(actions) << actions.error();
    EXPECT_EQ(*actions, (std::vector<records::ActionStep>{records::action::PushIntegration{"i1"}}));
}

// The command surface bounds a condition tree by the file reader's nesting budget, so a hostile
// request fails with the recursion text instead of recursing once per level.
TEST(WorkflowAtCommandSurface, DeepConditionTreeFailsWithTheRecursionText) {
    // 64 is the first number of nested nodes over the limit when a condition stands alone, and
    // 10000 shows that far deeper input ends in the same error.
    for (int depth : {64, 10000}) {
        std::string condition;
        for (int i = 0; i < depth; ++i) condition += R"({"type":"all","children":[)";
        for (int i = 0; i < depth; ++i) condition += "]}";
        // Building the JSON value has to succeed at both depths, since a parse failure would throw
        // here. The limit under test is therefore the one applied by deserialize_app.
        auto value = nlohmann::json::parse(with_condition(condition));
        auto r = Workflow::deserialize_app(value);
        ASSERT_FALSE(r) << depth;
        EXPECT_EQ(r.error(), "recursion limit exceeded") << depth;
        // The condition alone sits one object less deep than inside the workflow, and it must
        // still be refused at 64 nodes.
        auto top = ConditionNode::deserialize_app(value["condition"]);
        ASSERT_FALSE(top) << depth;
        EXPECT_EQ(top.error(), "recursion limit exceeded") << depth;
    }
    // The accepted side of the limit: 62 nodes take 124 levels and the enclosing workflow object
    // one more, 125 in total, which stays under the limit.
    std::string ok;
    for (int i = 0; i < 62; ++i) ok += R"({"type":"all","children":[)";
    for (int i = 0; i < 62; ++i) ok += "]}";
    EXPECT_EQ(ipc_error<Workflow>(with_condition(ok)), "");
}

}  // namespace
