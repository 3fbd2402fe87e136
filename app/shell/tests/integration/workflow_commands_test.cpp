// The five workflow commands as a page calls them: what the store refuses, what an upsert fills in
// and keeps, the answers' key orders, and the history's page bounds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "app_core/commands/workflow_engine/queue.hpp"
#include "app_core/machine.hpp"
#include "jsonrec/jsonrec.hpp"
#include "records/history_lines.hpp"
#include "support/shell_app.hpp"

namespace {

using tamsu_app::test::keys_of;

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using tamsu_app::test::outcome;
using tamsu_app::test::ShellApp;

// A whole workflow as the page sends it; the condition and action given as JSON texts.
std::string workflow_req(std::string id, std::string trigger, std::string actions, std::int64_t created = 0, std::string name = "Send it",
                         bool enabled = true) {
    ordered_json w;
    w["id"] = id;
    w["name"] = name;
    w["enabled"] = enabled;
    w["trigger"] = trigger;
    // The outer object keeps the order written here, but the condition and actions are parsed into
    // plain json, which sorts its keys: a run_prompt step goes out as prompt_id, type,
    // write_to_dir. When the answers show type first, that order comes from the command and not
    // from the request.
    w["condition"] = json::parse(R"({"children":[{"tag_id":"t1","type":"has_tag"}],"type":"any"})");
    w["actions"] = json::parse(actions);
    w["created_at_unix_seconds"] = created;
    return ordered_json{{"req", w}}.dump();
}

// No test here creates an integration hook-1; the upsert and the queue take the id as given.
const std::string PUSH = R"([{"integration_id":"hook-1","type":"push_integration"}])";
const std::string PROMPT = R"([{"type":"run_prompt","prompt_id":"builtin:pm","write_to_dir":"../outside"}])";
const std::string RUN_PROMPT_REFUSED =
    "Config: config: Run-prompt steps need a transcript \u2014 only available on the \"Recording finalized\" trigger";

TEST(WorkflowCommandTable, ArgumentsAndRefusals) {
    ShellApp s;
    // Only the creation time is left out. The actions are empty too, which the store would refuse,
    // but the answer names the missing field because arguments are read before the store's rules
    // apply.
    const std::string missing_created = R"({"req":{"id":"","name":"N","enabled":true,"trigger":"finalized","condition":{"type":"all","children":[]},"actions":[]}})";
    // Each upsert that the store refuses breaks one rule and is otherwise acceptable, so the
    // message shows which rule spoke. The last row builds its expected text with the number reader
    // itself, so it checks the wrapping and not the reader's wording.
    const struct {
        std::string name, args, expect;
    } rows[] = {
        {"workflows_list", "{}", "[]"},
        {"workflow_queue_state", "{}", "[]"},
        {"workflow_history_read", R"({"limit":0,"skip":0})", "[]"},
        {"workflow_upsert", "{}", "arg: invalid args `req` for command `workflow_upsert`: command workflow_upsert missing required key req"},
        {"workflow_upsert", missing_created, "arg: invalid args `req` for command `workflow_upsert`: missing field `created_at_unix_seconds`"},
        {"workflow_upsert", workflow_req("", "finalized", PUSH, 0, " \t "), "Config: config: workflow needs a name"},
        {"workflow_upsert", workflow_req("", "finalized", "[]"), "Config: config: workflow needs at least one action"},
        {"workflow_upsert", workflow_req("", "imported", PROMPT), RUN_PROMPT_REFUSED},
        {"workflow_upsert", workflow_req("", "deleted", PROMPT), RUN_PROMPT_REFUSED},
        {"workflow_upsert", workflow_req("nope", "finalized", PUSH), "Config: config: no such workflow: nope"},
        {"workflow_delete", "{}", "arg: invalid args `id` for command `workflow_delete`: command workflow_delete missing required key id"},
        {"workflow_delete", R"({"id":"X"})", "Config: config: no such workflow: X"},
        // limit is read before skip, so the first missing key is the one named
        {"workflow_history_read", "{}",
         "arg: invalid args `limit` for command `workflow_history_read`: command workflow_history_read missing required key limit"},
        {"workflow_history_read", R"({"limit":10})",
         "arg: invalid args `skip` for command `workflow_history_read`: command workflow_history_read missing required key skip"},
        {"workflow_history_read", R"({"limit":-1,"skip":0})",
         "arg: invalid args `limit` for command `workflow_history_read`: " + jsonrec::read_ipc<std::uint64_t>(json(-1)).error()},
    };
    for (const auto& r : rows) EXPECT_EQ(outcome(s.run(r.name, r.args)), r.expect) << r.name << " " << r.args;
    // Nothing refused left a file behind.
    EXPECT_FALSE(fs::exists(s.profile() / "workflows.json"));
}

TEST(WorkflowCommands, AnUpsertFillsInTheIdAndTimeAndAnEditKeepsThem) {
    ShellApp s;
    // The clock is read on both sides of the call because the exact second cannot be known. The
    // request carries 12345, far below this value, so passing the range check shows that the sent
    // time was replaced.
    const auto before = static_cast<std::int64_t>(app_core::machine::unix_now());
    const auto created = ordered_json::parse(s.run("workflow_upsert", workflow_req("", "finalized", PROMPT, 12345)));
    const auto after = static_cast<std::int64_t>(app_core::machine::unix_now());
    const std::string id = created.value("id", "");
    EXPECT_EQ(id.size(), 36u) << created.dump();
    EXPECT_GE(created["created_at_unix_seconds"].get<std::int64_t>(), before);
    EXPECT_LE(created["created_at_unix_seconds"].get<std::int64_t>(), after);
    EXPECT_EQ(keys_of(created),
              (std::vector<std::string>{"id", "name", "enabled", "trigger", "condition", "actions", "created_at_unix_seconds"}));
    EXPECT_EQ(keys_of(created["condition"]), (std::vector<std::string>{"type", "children"}));
    EXPECT_EQ(keys_of(created["condition"]["children"][0]), (std::vector<std::string>{"type", "tag_id"}));
    // The step's folder is passed on as given; where a result may land is the engine's rule.
    EXPECT_EQ(created["actions"].dump(),
              R"([{"type":"run_prompt","prompt_id":"builtin:pm","send_to_integration":null,"write_to_dir":"../outside"}])");

    // The page toggles a workflow by sending it back whole, with another creation time.
    const auto edited = ordered_json::parse(s.run("workflow_upsert", workflow_req(id, "finalized", PUSH, 7, "Renamed", false)));
    EXPECT_EQ(edited["id"], id);
    // The edit sent 7, but the time stored at creation stays, while the enabled flag and the
    // actions are taken from the request.
    EXPECT_EQ(edited["created_at_unix_seconds"], created["created_at_unix_seconds"]);
    EXPECT_EQ(edited["enabled"], false);
    EXPECT_EQ(edited["actions"].dump(), R"([{"type":"push_integration","integration_id":"hook-1"}])");
    const auto second = ordered_json::parse(s.run("workflow_upsert", workflow_req("", "imported", PUSH)));
    // The edited workflow keeps its place ahead of the newer one, and the list repeats the upsert
    // answers exactly.
    EXPECT_EQ(s.run("workflows_list"), ordered_json::array({edited, second}).dump());

    EXPECT_EQ(s.run("workflow_delete", R"({"id":")" + id + R"("})"), "null");
    EXPECT_EQ(s.run("workflows_list"), ordered_json::array({second}).dump());
    EXPECT_TRUE(s.events().empty());
}

TEST(WorkflowCommands, TheQueueAndHistoryAreAnsweredAsStoredInTheirKeyOrders) {
    ShellApp s;
    const auto stored = ordered_json::parse(s.run("workflow_upsert", workflow_req("", "finalized", PUSH)));
    // The tag t1 matters: the condition built by workflow_req asks for it, so without it no run
    // would be queued and the next line would see 0.
    app_core::sessions::WorkflowSnapshot snapshot{"S1", "Weekly", {"t1"}, {}};
    // An error also reads as 0 here, so the check fails for both. This test starts no engine, so
    // the run stays in the queue to be listed.
    ASSERT_EQ(app_core::commands::workflow_engine::enqueue_runs(s.profile(), records::WorkflowTrigger::finalized, snapshot).value_or(0), 1u);
    const auto queue = ordered_json::parse(s.run("workflow_queue_state"));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(keys_of(queue[0]), (std::vector<std::string>{"run_id", "workflow_id", "workflow_name", "session_id", "session_title", "tag_ids",
                                                           "trigger", "actions", "attempts", "created_at_unix_seconds"}));
    EXPECT_EQ(queue[0]["workflow_id"], stored["id"]);
    EXPECT_EQ(queue[0]["session_title"], "Weekly");
    EXPECT_EQ(queue[0]["actions"].dump(), R"([{"type":"push_integration","integration_id":"hook-1"}])");

    // 600 runs in the history, the newest last in the file.
    fs::create_directories(s.profile() / "workflow_history");
    std::ofstream lines(s.profile() / "workflow_history" / "current.jsonl");
    for (int i = 0; i < 600; ++i) {
        // Run i is stamped 1000 + i, so run-599 is the newest and carries 1599, the time checked
        // at the end.
        records::WorkflowRunRecord r{"run-" + std::to_string(i), 1000 + i, "w", "W", "S", std::nullopt, records::WorkflowTrigger::deleted,
                                     "ok", {{"push", "ok", 12}}};
        lines << *jsonrec::write_compact(r) << "\n";
    }
    // Flushes the last buffered lines before the command reads the file; the stream would
    // otherwise stay open until the test ends.
    lines.close();
    // Pages count from the newest run, and one page holds at most 500: asking for 10000 returns
    // run-599 down to run-100. Skipping 500 of 600 leaves 100, starting at run-99, fewer than the
    // 200 asked for. Skipping all 600 gives an empty list and not an error.
    const struct {
        std::string args;
        std::size_t count;
        std::string first;
    } pages[] = {
        {R"({"limit":10000,"skip":0})", 500, "run-599"},
        {R"({"limit":200,"skip":0})", 200, "run-599"},
        {R"({"limit":200,"skip":500})", 100, "run-99"},
        {R"({"limit":5,"skip":600})", 0, ""},
    };
    for (const auto& p : pages) {
        const auto page = ordered_json::parse(s.run("workflow_history_read", p.args));
        EXPECT_EQ(page.size(), p.count) << p.args;
        // The last page is empty, and taking element 0 of an empty const array is undefined.
        if (!page.empty()) {
            EXPECT_EQ(page[0]["run_id"], p.first) << p.args;
        }
    }
    // Pins the whole record, key order included; the absent session title is written as null and
    // not left out.
    const auto one = ordered_json::parse(s.run("workflow_history_read", R"({"limit":1,"skip":0})"));
    EXPECT_EQ(one.dump(),
              R"([{"run_id":"run-599","at_unix_seconds":1599,"workflow_id":"w","workflow_name":"W","session_id":"S","session_title":null,)"
              R"("trigger":"deleted","status":"ok","steps":[{"label":"push","status":"ok","duration_ms":12}]}])");
}

}  // namespace
