/*
 * Pins the on-disk JSON of workflows and of the queue of workflow runs. Small builders produce a
 * valid record as text, with one member dropped, added or replaced, and the tables compare the
 * reader's error text for each variation. Other tests build records in code, compare the indented
 * output byte for byte and read it back. The queue file is also assembled from separately written
 * run texts and must equal the file written in one go. The remaining tests cover writing single
 * members into an open object and the two sets of trigger names.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "jsonrec/jsonrec.hpp"
#include "read_errors.hpp"
#include "records/workflow.hpp"

namespace {

using records::ActionStep;
using records::QueuedRun;
using records::Workflow;
using records::WorkflowTrigger;
namespace action = records::action;
namespace condition = records::condition;
using records_test::ErrorCase;
using records_test::file_error;

using Members = std::vector<std::pair<std::string, std::string>>;

// An object of the given members in order, `drop` left out and `extra` added at the end.
std::string object_with(const Members& members, const std::string& extra, const std::string& drop) {
    // Values are inserted as raw JSON, so strings must arrive with their quotes. Since `drop`
    // takes a member out and `extra` goes at the end, naming the same key in both replaces the
    // value but moves it last, while `extra` alone with an existing key produces a duplicate.
    std::string s = "{";
    for (const auto& [k, v] : members) {
        // Skipping comes before the separator is added, so dropping the first member does not
        // leave a leading comma. An empty `drop` matches none of the keys used here.
        if (k == drop) continue;
        // The text starts as a single brace, so a size above 1 means that a member has already
        // been written and a comma is due.
        if (s.size() > 1) s += ", ";
        s += "\"" + k + "\": " + v;
    }
    if (!extra.empty()) s += (s.size() > 1 ? ", " : "") + extra;
    return s + "}";
}

// With no arguments this is a valid workflow. To replace a member, pass the new text first and its
// key second, as in `"enabled": null` with `enabled`; to remove one, pass an empty first argument
// and the key.
std::string workflow_json(const std::string& extra = "", const std::string& drop = "") {
    return object_with({{"id", R"("w1")"},
                        {"name", R"("Notes")"},
                        {"enabled", "true"},
                        {"trigger", R"("finalized")"},
                        {"condition", R"({"type": "has_tag", "tag_id": "t1"})"},
                        {"actions", R"([{"type": "push_integration", "integration_id": "i1"}])"},
                        {"created_at_unix_seconds", "1700000000"}},
                       extra, drop);
}

// Takes the same arguments as workflow_json. The session title is left out on purpose of the
// members below, so the default text also serves as input for a run without a title.
std::string run_json(const std::string& extra = "", const std::string& drop = "") {
    return object_with({{"run_id", R"("r1")"},
                        {"workflow_id", R"("w1")"},
                        {"workflow_name", R"("Notes")"},
                        {"session_id", R"("s1")"},
                        {"tag_ids", R"(["t1"])"},
                        {"trigger", R"("imported")"},
                        {"actions", "[]"},
                        {"attempts", "0"},
                        {"created_at_unix_seconds", "1"}},
                       extra, drop);
}

// One value that reaches the nested parts of the layout: a condition with a child, a step with one
// optional unset and one set, and a second kind of step. The expected file text below depends on
// these exact values.
Workflow sample_workflow() {
    Workflow w;
    w.id = "w1";
    w.name = "Notes";
    w.enabled = true;
    w.trigger = WorkflowTrigger::finalized;
    w.condition = condition::All{{condition::HasTag{"t1"}}};
    w.actions = {action::RunPrompt{"p1", std::nullopt, "meeting-notes"}, action::PushIntegration{"i1"}};
    w.created_at_unix_seconds = 1700000000;
    return w;
}

TEST(WorkflowRecord, FileReaderErrorTexts) {
    // An empty expected text means success. Unknown members such as `paused` are skipped, and a
    // negative timestamp is valid. A trigger may be a string or a one-key object holding null; a
    // bare null, an empty object or two keys all end in `expected value`. Positions are refused as
    // tags for the root condition and for actions but accepted among a condition's children.
    const ErrorCase cases[] = {
        {workflow_json(), ""},
        {workflow_json(R"("paused": true)"), ""},
        {workflow_json("", "enabled"), "missing field `enabled`"},
        {workflow_json(R"("enabled": null)", "enabled"), "invalid type: null, expected a boolean"},
        {workflow_json(R"("created_at_unix_seconds": -1)", "created_at_unix_seconds"), ""},
        {workflow_json(R"("created_at_unix_seconds": 9223372036854775808)", "created_at_unix_seconds"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {workflow_json(R"("created_at_unix_seconds": 1.5)", "created_at_unix_seconds"),
         "invalid type: floating point `1.5`, expected i64"},
        {workflow_json(R"("id": "again")"), "duplicate field `id`"},
        {workflow_json(R"("trigger": {"finalized": null})", "trigger"), ""},
        {workflow_json(R"("trigger": "Finalized")", "trigger"),
         "unknown variant `Finalized`, expected one of `finalized`, `deleted`, `imported`, `finalize_failed`"},
        {workflow_json(R"("trigger": {"finalized": 1})", "trigger"), "invalid type: integer `1`, expected unit"},
        {workflow_json(R"("trigger": null)", "trigger"), "expected value"},
        {workflow_json(R"("trigger": {})", "trigger"), "expected value"},
        {workflow_json(R"("trigger": {"finalized": null, "deleted": null})", "trigger"), "expected value"},
        {workflow_json(R"("condition": ["has_tag", "t1"])", "condition"), ""},
        {workflow_json(R"("condition": {"type": 2, "tag_id": "t1"})", "condition"),
         "invalid type: integer `2`, expected variant identifier"},
        {workflow_json(R"("condition": {"type": "all", "children": [{"type": 2, "tag_id": "t1"}]})", "condition"), ""},
        {workflow_json(R"("actions": [{"type": "notify"}])", "actions"),
         "unknown variant `notify`, expected `run_prompt` or `push_integration`"},
        {workflow_json(R"("actions": [{"type": 1, "integration_id": "i"}])", "actions"),
         "invalid type: integer `1`, expected variant identifier"},
        {workflow_json(R"("actions": [["run_prompt", "p", null]])", "actions"),
         "invalid length 2, expected struct variant ActionStep::RunPrompt with 3 elements"},
        {workflow_json(R"("actions": [["push_integration"]])", "actions"),
         "invalid length 0, expected struct variant ActionStep::PushIntegration with 1 element"},
        {workflow_json(R"("actions": ["push_integration"])", "actions"),
         "invalid type: string \"push_integration\", expected internally tagged enum ActionStep"},
        {R"(["w", "n", true, "finalized", ["has_tag", "t"], []])", "invalid length 6, expected struct Workflow with 7 elements"},
        {R"(["w", "n", true, "finalized", ["has_tag", "t"], [], 1, 2])", "trailing characters"},
        {R"("w")", "invalid type: string \"w\", expected struct Workflow"},
    };
    // The input is printed with a mismatch, because the table rows have no names of their own.
    for (const auto& c : cases) EXPECT_EQ(file_error<Workflow>(c.input), c.error) << c.input;
}

// Leaving out an optional member reads as none, the same as an explicit null. The tag also comes
// second here, so the reader must not rely on it being first.
TEST(WorkflowRecord, RunPromptWithoutOptionalMembersReadsAsNone) {
    auto w = jsonrec::read_bytes<Workflow>(workflow_json(R"("actions": [{"prompt_id": "p1", "type": "run_prompt"}])", "actions"));
    ASSERT_TRUE(w) << w.error();
    ASSERT_EQ(w->actions.size(), 1u);
    EXPECT_EQ(w->actions[0], ActionStep(action::RunPrompt{"p1", std::nullopt, std::nullopt}));
}

// The comparison covers the whole file, including the two-space indentation, the member order,
// null for an optional that is not set, and no newline at the end. Any change in the writer's
// layout shows up here.
TEST(WorkflowsFile, WritesTheIndentedLayoutAndReadsItBack) {
    records::WorkflowsFile file{1, {sample_workflow()}};
    auto bytes = file.to_json_pretty();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes,
              "{\n"
              "  \"schema_version\": 1,\n"
              "  \"workflows\": [\n"
              "    {\n"
              "      \"id\": \"w1\",\n"
              "      \"name\": \"Notes\",\n"
              "      \"enabled\": true,\n"
              "      \"trigger\": \"finalized\",\n"
              "      \"condition\": {\n"
              "        \"type\": \"all\",\n"
              "        \"children\": [\n"
              "          {\n"
              "            \"type\": \"has_tag\",\n"
              "            \"tag_id\": \"t1\"\n"
              "          }\n"
              "        ]\n"
              "      },\n"
              "      \"actions\": [\n"
              "        {\n"
              "          \"type\": \"run_prompt\",\n"
              "          \"prompt_id\": \"p1\",\n"
              "          \"send_to_integration\": null,\n"
              "          \"write_to_dir\": \"meeting-notes\"\n"
              "        },\n"
              "        {\n"
              "          \"type\": \"push_integration\",\n"
              "          \"integration_id\": \"i1\"\n"
              "        }\n"
              "      ],\n"
              "      \"created_at_unix_seconds\": 1700000000\n"
              "    }\n"
              "  ]\n"
              "}");
    // Reading the text back proves that the layout loses nothing, including the difference between
    // the unset and the set optional of the first step.
    auto back = records::WorkflowsFile::deserialize(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, file);
}

// An empty object is a valid file: the version defaults to 1 and the list to empty. Writing it
// back spells out both members.
TEST(WorkflowsFile, RootMembersMayBeAbsentAndAnEmptyActionListStaysOnOneLine) {
    auto empty = records::WorkflowsFile::deserialize("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (records::WorkflowsFile{1, {}}));
    EXPECT_EQ(*empty->to_json_pretty(), "{\n  \"schema_version\": 1,\n  \"workflows\": []\n}");

    Workflow w = sample_workflow();
    w.actions.clear();
    // The workflow is written on its own here, so its members are indented by two spaces, not six
    // as in the file. The comma after the brackets is there because the timestamp follows.
    auto bytes = jsonrec::write_pretty(w);
    EXPECT_NE(bytes->find("\n  \"actions\": [],\n"), std::string::npos) << *bytes;

    // An absent list gives the default, but an explicit null is a type error. In the second input
    // the bad element is blamed, so the message names the workflow record and not the file.
    EXPECT_EQ(file_error<records::WorkflowsFile>(R"({"workflows": null})"), "invalid type: null, expected a sequence");
    EXPECT_EQ(file_error<records::WorkflowsFile>(R"({"workflows": [5]})"), "invalid type: integer `5`, expected struct Workflow");
}

TEST(QueuedRunRecord, FileReaderErrorTexts) {
    // Attempts range from 0 to 4294967295; one more, or -1, is a value error. In array form the
    // session title at index 4 may be null but still takes its place, so nine elements lack the
    // final timestamp and are reported as length 9, while ten are accepted.
    const ErrorCase cases[] = {
        {run_json(), ""},
        {run_json("", "attempts"), "missing field `attempts`"},
        {run_json(R"("attempts": 4294967295)", "attempts"), ""},
        {run_json(R"("attempts": 4294967296)", "attempts"), "invalid value: integer `4294967296`, expected u32"},
        {run_json(R"("attempts": -1)", "attempts"), "invalid value: integer `-1`, expected u32"},
        {run_json(R"("tag_ids": null)", "tag_ids"), "invalid type: null, expected a sequence"},
        {run_json(R"("tag_ids": [])", "tag_ids"), ""},
        {R"(["r", "w", "n", "s", null, [], "finalized", [], 0])", "invalid length 9, expected struct QueuedRun with 10 elements"},
        {R"(["r", "w", "n", "s", null, [], "finalized", [], 0, 1])", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(file_error<QueuedRun>(c.input), c.error) << c.input;
}

// The input has neither a version nor a session title. The version is written back as 1, and the
// title as null in its fixed place between the session id and the tags. A filled tag list takes
// one line per element, while the empty action list stays on one line.
TEST(QueueFile, RunWithoutTitleIsWrittenBackWithNull) {
    auto queue = records::QueueFile::deserialize("{\"runs\": [" + run_json() + "]}");
    ASSERT_TRUE(queue) << queue.error();
    ASSERT_EQ(queue->runs.size(), 1u);
    EXPECT_FALSE(queue->runs[0].session_title);
    EXPECT_EQ(*queue->to_json_pretty(),
              "{\n"
              "  \"schema_version\": 1,\n"
              "  \"runs\": [\n"
              "    {\n"
              "      \"run_id\": \"r1\",\n"
              "      \"workflow_id\": \"w1\",\n"
              "      \"workflow_name\": \"Notes\",\n"
              "      \"session_id\": \"s1\",\n"
              "      \"session_title\": null,\n"
              "      \"tag_ids\": [\n"
              "        \"t1\"\n"
              "      ],\n"
              "      \"trigger\": \"imported\",\n"
              "      \"actions\": [],\n"
              "      \"attempts\": 0,\n"
              "      \"created_at_unix_seconds\": 1\n"
              "    }\n"
              "  ]\n"
              "}");
}

// The queue kept in memory rewrites the file from each run's text; the bytes must be the writer's own.
TEST(QueueFile, AssembledFromEachRunsTextIsTheIndentedFile) {
    // The first run has empty lists and no title. The second holds what could upset joined text:
    // quotes and a line break to escape, non-ASCII characters, several tags, both kinds of step
    // and a negative timestamp.
    const QueuedRun plain{"r1", "w1", "Notes", "s1", std::nullopt, {}, WorkflowTrigger::imported, {}, 0, 1};
    QueuedRun rich{"r2", "w2", "Send \"quoted\"\n", "s2", "\u00dcberblick \u2014 Q3", {"t1", "t2"}, WorkflowTrigger::finalize_failed,
                   {action::PushIntegration{"i1"}, action::RunPrompt{"p1", "i2", "/notes"}}, 7, -5};
    // No run, one run and three runs cover the empty list and the separators between elements. The
    // same run appears twice in one file, so equal runs must not be merged, and the last case uses
    // the largest 32-bit version number.
    const std::vector<records::QueueFile> cases = {
        {1, {}}, {1, {plain}}, {1, {plain, rich, plain}}, {4294967295u, {rich}},
    };
    for (const auto& file : cases) {
        // assemble_pretty gets just the version and the finished texts, so the surrounding
        // members, brackets and separators are its own work. The texts are gathered in run order
        // because that order decides their place in the file.
        std::vector<std::string> texts;
        for (const auto& run : file.runs) texts.push_back(*run.to_queue_text());
        EXPECT_EQ(records::QueueFile::assemble_pretty(file.schema_version, texts), *file.to_json_pretty()) << file.runs.size();
    }
}

// Both functions write the key together with the value, so the caller writes no key for them, and
// the order of the calls is the order of the members. The object must be open beforehand, and the
// caller closes it. The comma after `attempts` comes from the writer's state.
TEST(WorkflowMemberWriters, AppendTriggerAndActionsToAnObjectBeingWritten) {
    jsonrec::Writer w(true);
    w.begin_object();
    w.key("attempts");
    w.u64(0);
    Workflow::write_trigger(w, WorkflowTrigger::finalize_failed);
    Workflow::write_actions(w, {action::PushIntegration{"i1"}});
    w.end_object();
    EXPECT_EQ(w.take(),
              "{\n  \"attempts\": 0,\n  \"trigger\": \"finalize_failed\",\n  \"actions\": [\n    {\n"
              "      \"type\": \"push_integration\",\n      \"integration_id\": \"i1\"\n    }\n  ]\n}");
}

// The two names of a trigger serve different readers and must not be swapped: the JSON name is
// what stored files contain and what the reader matches, so changing it would make existing files
// fail with an unknown variant. The multi-word trigger shows the difference best, FinalizeFailed
// against finalize_failed.
TEST(WorkflowTriggerNames, LogLinesUseTheVariantNameFilesTheJsonName) {
    const std::vector<std::pair<WorkflowTrigger, std::pair<std::string_view, std::string_view>>> cases = {
        {WorkflowTrigger::finalized, {"Finalized", "finalized"}},
        {WorkflowTrigger::deleted, {"Deleted", "deleted"}},
        {WorkflowTrigger::imported, {"Imported", "imported"}},
        {WorkflowTrigger::finalize_failed, {"FinalizeFailed", "finalize_failed"}},
    };
    for (const auto& [trigger, names] : cases) {
        EXPECT_EQ(records::variant_name(trigger), names.first);
        EXPECT_EQ(jsonrec::enum_name(trigger), names.second);
    }
}

}  // namespace
