// workflows.json: creating, editing, listing and deleting workflows, the checks made before the file
// is read, damaged files, and edits from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "app_core/commands/workflow_engine/queue.hpp"
#include "app_core/commands/workflow_engine/store.hpp"
#include "app_core/machine.hpp"
#include "support/workflow_profile.hpp"

namespace {

namespace fs = std::filesystem;
namespace wf = app_core::commands::workflow_engine;
using app_core_test::WorkflowProfile;
using app_core_test::failure;
using app_core_test::workflow;
using records::Workflow;
using records::WorkflowTrigger;

std::vector<std::string> names(const std::vector<Workflow>& list) {
    std::vector<std::string> out;
    for (const auto& w : list) out.push_back(w.name);
    return out;
}

// The profile folder's entries and each file's bytes, to show that nothing was touched.
// The store's lock file holds no data and stays once made, so it is left out.
std::map<std::string, std::string> contents(const fs::path& dir) {
    // The map orders entries by name, so two snapshots compare equal whatever order the directory
    // lists them in.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".lock") continue;
        out[e.path().filename().string()] = e.is_regular_file() ? testing_support::read_file(e.path()) : "<dir>";
    }
    return out;
}

TEST(WorkflowStore, AFreshProfileListsNothingAndTheFirstUpsertCreatesTheIndentedFile) {
    WorkflowProfile p;
    const auto empty = wf::load_workflows(p.profile());
    ASSERT_TRUE(empty);
    // A missing file reads as schema version 1 with no workflows, and reading does not create it.
    EXPECT_EQ(*empty, (records::WorkflowsFile{1, {}}));
    EXPECT_FALSE(fs::exists(p.workflows_json()));

    const auto before = static_cast<std::int64_t>(app_core::machine::unix_now());
    // An empty id asks for a new workflow. The spaces around the name are there to show that they
    // are kept.
    Workflow req = workflow("", "  Push after meetings ");
    // A creation time sent by the caller is ignored: the checks below want the present time, not
    // 42.
    req.created_at_unix_seconds = 42;
    const auto stored = wf::upsert_workflow(p.profile(), req);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->id.size(), 36u);
    // A 36-character id with '4' at index 14 has the shape of a version 4 UUID written as text.
    EXPECT_EQ(stored->id[14], '4');
    EXPECT_GE(stored->created_at_unix_seconds, before);
    EXPECT_LE(stored->created_at_unix_seconds, static_cast<std::int64_t>(app_core::machine::unix_now()));
    EXPECT_EQ(stored->name, "  Push after meetings ");  // stored as sent

    const std::string text = p.bytes(p.workflows_json());
    // The returned workflow must be exactly what was saved, generated fields included.
    EXPECT_EQ(text, *(records::WorkflowsFile{1, {*stored}}.to_json_pretty()));
    EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n  \"workflows\": [\n    {\n      \"id\": \""));
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_EQ(wf::load_workflows(p.profile())->workflows, std::vector<Workflow>{*stored});

    // A second workflow goes after it, with an id of its own.
    const auto second = wf::upsert_workflow(p.profile(), workflow("", "Second"));
    ASSERT_TRUE(second);
    EXPECT_NE(second->id, stored->id);
    EXPECT_EQ(names(wf::load_workflows(p.profile())->workflows), (std::vector<std::string>{"  Push after meetings ", "Second"}));
}

TEST(WorkflowStore, AnEditReplacesAllButIdPositionAndCreationTimeAndKeepsTheSchemaVersion) {
    WorkflowProfile p;
    Workflow a = workflow("a", "A"), b = workflow("b", "B"), c = workflow("c", "C");
    a.created_at_unix_seconds = 100;
    b.created_at_unix_seconds = 200;
    // Version 7 differs from the default, so the check below proves that an edit carries the
    // version over.
    p.write_workflows({a, b, c}, 7);

    // The edit changes the name, trigger, condition, enabled flag and actions at once, and sends a
    // creation time of its own that must lose to the stored one.
    Workflow edit = workflow("b", "B edited", WorkflowTrigger::deleted, app_core_test::has_tag("t"), false);
    edit.actions = {app_core_test::push("x"), app_core_test::push("y")};
    edit.created_at_unix_seconds = 999;
    const auto stored = wf::upsert_workflow(p.profile(), edit);
    ASSERT_TRUE(stored) << stored.error().message();
    Workflow expected = edit;
    expected.created_at_unix_seconds = 200;
    EXPECT_EQ(*stored, expected);

    const auto file = wf::load_workflows(p.profile());
    EXPECT_EQ(file->schema_version, 7u);
    // The edited workflow stays between its neighbours. Position matters because matching
    // workflows are queued in file order.
    EXPECT_EQ(file->workflows, (std::vector<Workflow>{a, expected, c}));
}

TEST(WorkflowStore, RefusalsComeBeforeTheFileIsReadAndWriteNothing) {
    using app_core_test::prompt;
    using app_core_test::push;
    const std::string run_prompt_text =
        "config: Run-prompt steps need a transcript \u2014 only available on the \"Recording finalized\" trigger";
    struct Case {
        std::string name;
        WorkflowTrigger trigger;
        std::vector<records::ActionStep> actions;
        std::string error;  // "" when accepted
    };
    // Checks run in order: a name that isn't blank, at least one action, then no prompt step
    // outside the finalized trigger. Blank includes Unicode spaces such as U+00A0 and U+3000. One
    // prompt step anywhere in the list is enough to be refused, even after a push.
    const std::vector<Case> cases = {
        {"", WorkflowTrigger::finalized, {push("i")}, "config: workflow needs a name"},
        {" \t\u00a0\u3000\n", WorkflowTrigger::finalized, {push("i")}, "config: workflow needs a name"},
        {"ok", WorkflowTrigger::finalized, {}, "config: workflow needs at least one action"},
        {"  ", WorkflowTrigger::finalized, {}, "config: workflow needs a name"},  // the name is checked first
        {"ok", WorkflowTrigger::imported, {prompt("p")}, run_prompt_text},
        {"ok", WorkflowTrigger::deleted, {prompt("p")}, run_prompt_text},
        {"ok", WorkflowTrigger::finalize_failed, {push("i"), prompt("p")}, run_prompt_text},
        {"ok", WorkflowTrigger::finalized, {push("i"), prompt("p")}, ""},
        {"ok", WorkflowTrigger::imported, {push("i")}, ""},
        {"ok", WorkflowTrigger::deleted, {push("i")}, ""},
        {"ok", WorkflowTrigger::finalize_failed, {push("i")}, ""},
    };
    for (const auto& c : cases) {
        Workflow w = workflow("", c.name, c.trigger);
        w.actions = c.actions;
        if (!c.error.empty()) {
            // Even a workflows.json that does not parse is never reached.
            WorkflowProfile p;
            p.dir.write("workflows.json", "{garbage");
            // Taken after the bad file is written, so the comparison shows both that file
            // unchanged and no new one beside it.
            const auto before = contents(p.profile());
            EXPECT_EQ(failure(wf::upsert_workflow(p.profile(), w)), c.error) << c.name;
            EXPECT_EQ(contents(p.profile()), before) << c.name;
        } else {
            WorkflowProfile p;
            // The helper gives "<ok>" for a call that succeeded, so a refusal shows its own text
            // in the failed check.
            EXPECT_EQ(failure(wf::upsert_workflow(p.profile(), w)), "<ok>") << jsonrec::enum_name(c.trigger);
        }
    }
}

TEST(WorkflowStore, UnknownIdsAreRefusedAndLeaveTheFileByteForByte) {
    WorkflowProfile p;
    p.write_workflows({workflow("a", "A"), workflow("b", "B")});
    const std::string before = p.bytes(p.workflows_json());
    // Ids are compared with case: "A" does not find the stored "a". An id that isn't empty is
    // never taken as a request to create, or a late edit could bring back a deleted workflow.
    EXPECT_EQ(failure(wf::upsert_workflow(p.profile(), workflow("A", "case differs"))), "config: no such workflow: A");
    EXPECT_EQ(failure(wf::delete_workflow(p.profile(), "zzz")), "config: no such workflow: zzz");
    EXPECT_EQ(p.bytes(p.workflows_json()), before);

    WorkflowProfile fresh;
    // With no file the answer is the same refusal, and no empty file is left behind.
    EXPECT_EQ(failure(wf::upsert_workflow(fresh.profile(), workflow("x", "X"))), "config: no such workflow: x");
    EXPECT_EQ(failure(wf::delete_workflow(fresh.profile(), "x")), "config: no such workflow: x");
    EXPECT_FALSE(fs::exists(fresh.workflows_json()));
}

TEST(WorkflowStore, DeleteRemovesEveryCopyOfTheIdAndTheLastLeavesAnEmptyList) {
    WorkflowProfile p;
    // Two entries share the id "a" with another between them, so a delete that stopped at the
    // first match would leave A2.
    p.write_workflows({workflow("a", "A1"), workflow("b", "B"), workflow("a", "A2")});
    ASSERT_TRUE(wf::delete_workflow(p.profile(), "a"));
    EXPECT_EQ(names(wf::load_workflows(p.profile())->workflows), std::vector<std::string>{"B"});
    ASSERT_TRUE(wf::delete_workflow(p.profile(), "b"));
    // The file stays, with an empty list, after its last workflow goes.
    EXPECT_EQ(p.bytes(p.workflows_json()), "{\n  \"schema_version\": 1,\n  \"workflows\": []\n}");
}

TEST(WorkflowStore, UnknownKeysAreDroppedAndOptionalPromptKeysWrittenAsNull) {
    WorkflowProfile p;
    // Unknown keys sit at each level: the file, the workflow, the condition and the action. The
    // prompt's two optional keys are left out.
    p.dir.write("workflows.json", R"({"extra": 1, "workflows": [{"id": "a", "name": "A", "enabled": true, "trigger": "finalized",
        "condition": {"type": "has_tag", "tag_id": "t", "note": "x"},
        "actions": [{"type": "run_prompt", "prompt_id": "p", "colour": "red"}], "created_at_unix_seconds": 1, "x": null}]})");
    // Saving the loaded workflow unchanged is enough to rewrite the file from the parsed records,
    // which hold only the known keys.
    ASSERT_TRUE(wf::upsert_workflow(p.profile(), *wf::load_workflows(p.profile())->workflows.begin()));
    const std::string text = p.bytes(p.workflows_json());
    // "x" is searched for with its quotes, which covers both the unknown key x and the value of
    // note.
    for (const char* gone : {"extra", "note", "colour", "\"x\""}) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    EXPECT_NE(text.find("\"prompt_id\": \"p\",\n          \"send_to_integration\": null,\n          \"write_to_dir\": null"),
              std::string::npos)
        << text;
}

// A condition nested `levels` levels of all deep around one has_tag.
std::string nested_condition(int levels) {
    std::string s;
    // Each level opens an object and an array inside it, so 300 levels nest 600 deep in the JSON.
    for (int i = 0; i < levels; ++i) s += R"({"type":"all","children":[)";
    s += R"({"type":"has_tag","tag_id":"t"})";
    for (int i = 0; i < levels; ++i) s += "]}";
    return s;
}

// All but the condition is valid, so a failure to load can only come from the condition passed in.
std::string workflows_with_condition(const std::string& condition) {
    return R"({"workflows":[{"id":"a","name":"A","enabled":true,"trigger":"finalized","condition":)" + condition +
           R"(,"actions":[{"type":"push_integration","integration_id":"i"}],"created_at_unix_seconds":1}]})";
}

TEST(WorkflowStore, ADamagedFileFailsEveryOperationWithTheReadersPositionAndTouchesNothing) {
    const std::string good = workflows_with_condition(R"({"type":"all","children":[]})");
    // Each case breaks one thing. Cutting 9 characters from the good text ends it inside the key
    // created_at_unix_seconds. "Finalized" is refused because trigger names are matched with case,
    // and text after the closing brace is refused too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"truncated", good.substr(0, good.size() - 9)},
        {"duplicate key", R"({"schema_version": 1, "schema_version": 1, "workflows": []})"},
        {"300 levels", workflows_with_condition(nested_condition(300))},
        {"missing key", R"({"workflows":[{"id":"a","name":"A","enabled":true,"trigger":"finalized","condition":{"type":"all","children":[]},)"
                        R"("actions":[]}]})"},
        {"unknown trigger", R"({"workflows":[{"id":"a","name":"A","enabled":true,"trigger":"Finalized","condition":{"type":"all","children":[]},)"
                            R"("actions":[],"created_at_unix_seconds":1}]})"},
        {"trailing text", good + " x"},
    };
    for (const auto& [label, text] : cases) {
        WorkflowProfile p;
        p.dir.write("workflows.json", text);
        const auto before = contents(p.profile());
        // Checks the prefix and that a position is given. The operation's name goes into the
        // output, since one case runs four of them.
        const auto expect_parse_error = [&](const std::string& message, const char* op) {
            EXPECT_TRUE(message.starts_with("config: parse workflows.json: ")) << label << " " << op << ": " << message;
            EXPECT_NE(message.find(" at line "), std::string::npos) << label << " " << op << ": " << message;
        };
        expect_parse_error(failure(wf::load_workflows(p.profile())), "load");
        expect_parse_error(failure(wf::upsert_workflow(p.profile(), workflow("", "new"))), "upsert");
        expect_parse_error(failure(wf::delete_workflow(p.profile(), "a")), "delete");
        // Enqueueing reads the workflows too and must pass on the same error, not report that
        // nothing matched.
        expect_parse_error(failure(wf::enqueue_runs(p.profile(), WorkflowTrigger::finalized, {"s", std::nullopt, {}, {}})), "enqueue");
        // The folder is compared as a whole, so a queue file made by the failed enqueue would show
        // up as well.
        EXPECT_EQ(contents(p.profile()), before) << label;
    }
    // The missing key is named.
    WorkflowProfile p;
    // Index 3 is the "missing key" case, so the order of the list above matters.
    p.dir.write("workflows.json", cases[3].second);
    EXPECT_NE(failure(wf::load_workflows(p.profile())).find("created_at_unix_seconds"), std::string::npos);
}

TEST(WorkflowStore, AFolderInPlaceOfTheFileListsAsEmptyAndEverySaveFails) {
    WorkflowProfile p;
    // A directory takes the file's name, so the path exists but can be neither read nor replaced
    // as a file.
    fs::create_directories(p.workflows_json());
    EXPECT_TRUE(wf::load_workflows(p.profile())->workflows.empty());
    // Reading treats the directory as no workflows, so the request gets as far as the save, and
    // only there does it fail.
    EXPECT_TRUE(failure(wf::upsert_workflow(p.profile(), workflow("", "A"))).starts_with("io: "));
    EXPECT_TRUE(fs::is_directory(p.workflows_json()));
}

TEST(WorkflowStore, OverlappingEditsFromManyThreadsAllSurvive) {
    WorkflowProfile p;
    p.write_workflows({workflow("gone-1", "G1"), workflow("gone-2", "G2")});
    // 8 threads with 12 creations each make 96 workflows.
    constexpr int kThreads = 8, kEach = 12;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // t * kEach + i gives each creation a name of its own: thread 2 makes w24 to w35. If
            // two edits read the same list and both saved, the later save would drop the other's
            // workflow and its name would be missing below.
            for (int i = 0; i < kEach; ++i) EXPECT_TRUE(wf::upsert_workflow(p.profile(), workflow("", "w" + std::to_string(t * kEach + i))));
            // Threads 0 and 1 each delete one of the two starting workflows while the others are
            // still adding, so a save based on an old list would also bring a deleted one back.
            if (t < 2) {
                EXPECT_TRUE(wf::delete_workflow(p.profile(), "gone-" + std::to_string(t + 1)));
            }
        });
    for (auto& t : threads) t.join();
    auto list = names(wf::load_workflows(p.profile())->workflows);
    // The order in which threads get their turn is not fixed, so only the set of names counts.
    // Both lists are sorted as text, which puts w10 before w2 in each.
    std::sort(list.begin(), list.end());
    std::vector<std::string> expected;
    for (int i = 0; i < kThreads * kEach; ++i) expected.push_back("w" + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list, expected);
}

}  // namespace
