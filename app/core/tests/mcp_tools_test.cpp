/*
 * Runs the library's tools against a temporary profile, from reading sessions, summaries and tags
 * to searching and importing. Most tests call a tool directly and compare its whole outcome, while
 * a few go through the JSON-RPC host, where the catalogue check comes first. McpProfile holds the
 * shared state: the files, the vault, the write permission and the recorded page events. Search
 * gets a fake retrieval through the context, and the import tests put in an engine handle to see
 * whether it was woken. The order of set-up matters, since the tools read the profile as it stands
 * at each call.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "app_core/commands/workflow_engine/engine.hpp"
#include "app_core/commands/workflow_engine/queue.hpp"
#include <cmath>
#include <limits>
#include "app_core/mcp/protocol.hpp"
#include "app_core/mcp/tools.hpp"
#include "support/log_capture.hpp"
#include "support/mcp_profile.hpp"

using namespace app_core::mcp;
using app_core_test::McpProfile;
using nlohmann::json;
using tools::ToolOutcome;

namespace app_core::mcp::protocol {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of
// ToolOutcome. With it, a failed comparison shows the outcome's text.
void PrintTo(const ToolOutcome& o, std::ostream* os) { *os << (o.is_error ? "failure: " : "success: ") << o.text; }
}  // namespace app_core::mcp::protocol

namespace {

const std::string VAULT_LOCKED = "Tamsu's vault is locked — unlock the app first.";
const std::string NEED_TEXT = "config: import_session: need at least one of transcript_md / summary_md / notes_md";

ToolOutcome ok(std::string text) { return ToolOutcome::success(std::move(text)); }
ToolOutcome bad(std::string text) { return ToolOutcome::failure(std::move(text)); }

// One text covers an unknown session and a session whose transcript is blank, so a caller can't
// tell the two apart.
std::string no_transcript(const std::string& id) {
    return "no transcript for session " + id + " (not finalized, or wrong id — use list_sessions)";
}

std::vector<std::string> names(const std::vector<tools::ToolDef>& catalogue) {
    std::vector<std::string> out;
    for (const auto& t : catalogue) out.push_back(t.name);
    return out;
}

TEST(McpCatalogue, ImportIsListedOnlyWhileWritesAreAllowed) {
    McpProfile p;
    const std::vector<std::string> read_tools = {"list_sessions", "list_tags", "get_transcript", "get_summary", "search_meetings"};
    EXPECT_EQ(names(tools::tool_catalogue(*p.app)), read_tools);
    // The permission is switched on the same app object, and the next catalogue must follow it
    // both ways. The import tool goes at the end, so the positions of the reading tools don't
    // move.
    p.allow_write(true);
    auto with_import = read_tools;
    with_import.push_back("import_session");
    EXPECT_EQ(names(tools::tool_catalogue(*p.app)), with_import);
    p.allow_write(false);
    EXPECT_EQ(names(tools::tool_catalogue(*p.app)), read_tools);
}

TEST(McpCatalogue, DescriptionsAndSchemasAreExact) {
    McpProfile p;
    p.allow_write(true);
    const auto catalogue = tools::tool_catalogue(*p.app);
    ASSERT_EQ(catalogue.size(), 6u);
    // Sizes in bytes, in catalogue order. They pin the long descriptions without repeating them
    // here, so any rewording that changes a length has to update its number.
    const std::size_t lengths[] = {456, 270, 249, 216, 421, 567};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(catalogue[i].description.size(), lengths[i]) << catalogue[i].name;
    EXPECT_NE(catalogue[0].description.find("need.\nReturns"), std::string::npos);
    EXPECT_EQ(catalogue[0].description.back(), '.');

    struct Case {
        std::size_t index;
        std::string schema;
    };
    // The index is the position in the catalogue, with import_session at 5 because writes are
    // allowed. Comparing dumped text also pins which members are required: the import schema has
    // no "required" list, as any one of three texts will do.
    const Case cases[] = {
        {0, R"({"properties":{"limit":{"description":"Max sessions to return (default 25).","type":"integer"}},"type":"object"})"},
        {1, R"({"properties":{},"type":"object"})"},
        {2, R"({"properties":{"session_id":{"description":"From list_sessions.","type":"string"}},"required":["session_id"],"type":"object"})"},
        {3, R"({"properties":{"session_id":{"description":"From list_sessions.","type":"string"}},"required":["session_id"],"type":"object"})"},
        {4, R"({"properties":{"query":{"description":"Natural-language search query.","type":"string"},"top_k":{"description":"Excerpts to return (default 8, max 25).","type":"integer"}},"required":["query"],"type":"object"})"},
        {5, R"({"properties":{"notes_md":{"description":"Freeform notes markdown.","type":"string"},"occurred_at":{"description":"Unix seconds the meeting happened (sets its library sort position). Default: now.","type":"integer"},"summary_md":{"description":"Summary markdown, e.g. '## TL;DR\\nShipping Friday.\\n\\n## Action items\\n- Bob: cut release'","type":"string"},"tag_ids":{"description":"Existing tag ids to attach (optional).","items":{"type":"string"},"type":"array"},"title":{"description":"Meeting title shown in the library.","type":"string"},"transcript_md":{"description":"Transcript markdown, e.g. '**Alice:** Let's ship Friday.\\n\\n**Bob:** Agreed.'","type":"string"}},"type":"object"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(catalogue[c.index].input_schema.dump(), c.schema) << catalogue[c.index].name;
    const auto& props = catalogue[5].input_schema["properties"];
    // The "\n" in these examples is a backslash and an "n", not a line break. Counted that way the
    // transcript text has 77 characters; with real line breaks it would have 75.
    EXPECT_EQ(props["transcript_md"]["description"].get<std::string>().size(), 77u);
    EXPECT_EQ(props["summary_md"]["description"].get<std::string>().size(), 90u);
}

TEST(McpTools, LockedVaultRefusesEveryToolBeforeAnyService) {
    McpProfile p;
    p.allow_write(true);
    // Emptying the vault locks it. The write permission stays on, so that can't be the reason
    // import_session is refused.
    p.vault->clear();
    // "nope" is no tool, yet it gets the locked answer too, so the vault is checked before the
    // name. The arguments would be enough for a real import, which makes the two checks below
    // meaningful.
    for (const char* name : {"list_sessions", "list_tags", "get_transcript", "get_summary", "search_meetings", "import_session", "nope"})
        EXPECT_EQ(p.call(name, json{{"title", "t"}, {"transcript_md", "**A:** x"}}), bad(VAULT_LOCKED)) << name;
    EXPECT_FALSE(std::filesystem::exists(p.sessions()));
    EXPECT_TRUE(p.pages->events().empty());
}

TEST(McpTools, SessionIdRuleComesBeforeAnyFile) {
    McpProfile p;
    p.add_session(McpProfile::manifest("m1", 100, "One"));
    p.write_file("m1", "transcript.md", "**Ana:** hi\n\n**Bo:** hello  \n");
    p.add_session(McpProfile::manifest("blank", 100));
    p.write_file("blank", "transcript.md", " \n\t\n");
    // A file beside sessions/ that a path-like id would reach.
    p.dir.write("transcript.md", "outside");
    // 255 characters is the longest id let through: it passes the rule and fails only because no
    // such session exists. The 256-character id in the table is refused by the rule itself.
    const std::string id255(255, 'a');
    struct Case {
        json args;
        ToolOutcome want;
    };
    // There are two kinds of refusal. A value that is absent, blank or not a string counts as
    // missing, while a string with a forbidden character, a leading dot or too great a length is
    // invalid. Blank is tested on the trimmed text but the id is not trimmed, so " m1" is invalid
    // rather than read as m1. A transcript that is found comes back unchanged, trailing spaces
    // included.
    const Case cases[] = {
        {json{{"session_id", "m1"}}, ok("**Ana:** hi\n\n**Bo:** hello  \n")},
        {json{{"session_id", "blank"}}, bad(no_transcript("blank"))},
        {json{{"session_id", "never"}}, bad(no_transcript("never"))},
        {json{{"session_id", id255}}, bad(no_transcript(id255))},
        {json::object(), bad("missing required argument: session_id")},
        {json{{"session_id", "   "}}, bad("missing required argument: session_id")},
        {json{{"session_id", 5}}, bad("missing required argument: session_id")},
        {json{{"session_id", nullptr}}, bad("missing required argument: session_id")},
        {json::array({"m1"}), bad("missing required argument: session_id")},
        {json{{"session_id", " m1"}}, bad("invalid session_id")},
        {json{{"session_id", ".abc"}}, bad("invalid session_id")},
        {json{{"session_id", ".."}}, bad("invalid session_id")},
        {json{{"session_id", std::string(256, 'a')}}, bad("invalid session_id")},
        {json{{"session_id", "a/b"}}, bad("invalid session_id")},
        {json{{"session_id", "../transcript.md"}}, bad("invalid session_id")},
        {json{{"session_id", "é"}}, bad("invalid session_id")},
    };
    for (const auto& c : cases) EXPECT_EQ(p.call("get_transcript", c.args), c.want) << c.args.dump();
    EXPECT_EQ(p.call("get_summary", json{{"session_id", "a/b"}}), bad("invalid session_id"));
    // Argument names are matched by case, so "Session_id" counts as no id at all.
    EXPECT_EQ(p.call("get_summary", json{{"Session_id", "m1"}}), bad("missing required argument: session_id"));
}

TEST(McpTools, GetSummaryAnswersTheStoredMarkdown) {
    McpProfile p;
    p.add_session(McpProfile::manifest("full", 100));
    p.write_summary("full", "## TL;DR\nShip it.\n");
    p.add_session(McpProfile::manifest("empty", 100));
    p.write_summary("empty", "");
    p.add_session(McpProfile::manifest("none", 100));
    p.add_session(McpProfile::manifest("broken", 100));
    p.write_file("broken", "summary.json", "{");
    EXPECT_EQ(p.call("get_summary", json{{"session_id", "full"}}), ok("## TL;DR\nShip it.\n"));
    // An empty stored summary is a success with empty text, unlike a blank transcript, which is
    // reported as absent.
    EXPECT_EQ(p.call("get_summary", json{{"session_id", "empty"}}), ok(""));
    EXPECT_EQ(p.call("get_summary", json{{"session_id", "none"}}), bad("no summary generated for session none"));
    auto broken = p.call("get_summary", json{{"session_id", "broken"}});
    EXPECT_TRUE(broken.is_error);
    // Only the start is compared, because the rest is the JSON parser's own wording.
    EXPECT_TRUE(broken.text.starts_with("config: parse summary.json: ")) << broken.text;
}

TEST(McpTools, ListSessionsKeepsTheNewestUpToTheLimit) {
    McpProfile p;
    EXPECT_EQ(p.call("list_sessions"), ok("[]"));
    // Creates s100 to s129 with rising creation times 1000 to 1029, so s129 is the newest. Thirty
    // sessions are more than the default limit of 25, which makes the default visible.
    for (int i = 0; i < 30; ++i) p.add_session(McpProfile::manifest("s" + std::to_string(100 + i), 1000 + i));
    auto rows_of = [&](const json& args) {
        auto out = p.call("list_sessions", args);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be
        // used in a lambda that returns one.
        EXPECT_FALSE(out.is_error) << out.text;
        return json::parse(out.text);
    };
    struct Case {
        json args;
        std::size_t rows;
    };
    // Only a non-negative integer is taken as the limit. -5, 3.0, "3", null and true fall back to
    // 25 instead of failing, 0 is a real limit that gives no rows, and 1000 gives the 30 that
    // exist.
    const Case cases[] = {
        {json::object(), 25},         {json{{"limit", 0}}, 0},     {json{{"limit", 2}}, 2},       {json{{"limit", 1000}}, 30},
        {json{{"limit", -5}}, 25},    {json{{"limit", 3.0}}, 25},  {json{{"limit", "3"}}, 25},   {json{{"limit", nullptr}}, 25},
        {json{{"limit", true}}, 25},  {json::array({3}), 25},
    };
    for (const auto& c : cases) EXPECT_EQ(rows_of(c.args).size(), c.rows) << c.args.dump();
    EXPECT_EQ(p.call("list_sessions", json{{"limit", 0}}), ok("[]"));
    EXPECT_EQ(rows_of(json{{"limit", 2}})[0]["session_id"], "s129");
    EXPECT_EQ(rows_of(json{{"limit", 2}})[1]["session_id"], "s128");
}

TEST(McpTools, ListSessionsWritesRowsInTheirOwnKeyOrder) {
    McpProfile p;
    p.add_session(McpProfile::manifest("only", 1700000000));
    // Compared as text because parsing into json would sort the keys and hide their order. Unknown
    // values are written as null rather than left out.
    EXPECT_EQ(p.call("list_sessions"), ok(R"([
  {
    "session_id": "only",
    "created_at_unix_seconds": 1700000000,
    "finalized_at_unix_seconds": null,
    "duration_seconds": null,
    "title": null,
    "tag_ids": [],
    "has_transcript": false,
    "has_dedup": false,
    "has_summary": false,
    "interrupted": false
  }
])"));
}

TEST(McpTools, ListTagsByUseThenLowerCaseNameStably) {
    McpProfile p;
    EXPECT_EQ(p.call("list_tags"), ok("[]"));
    // Only id, name and use count vary, since these decide or reveal the order.
    auto tag = [](std::string id, std::string name, std::uint32_t uses) {
        return records::Tag{std::move(id), std::move(name), "#5BA3D0", "prompt", std::nullopt, 1, uses};
    };
    // t4 leads with 7 uses and t3 closes with 1. The four tags with 3 uses are ordered by
    // lower-case name: "alpha" twice, "beta", then "émile", whose first letter sorts after ASCII.
    // t2 and t5 become equal and keep their stored order, so t2 stays ahead.
    p.write_tags({tag("t1", "beta", 3), tag("t2", "Alpha", 3), tag("t3", "rare", 1), tag("t4", "Zeta", 7), tag("t5", "ALPHA", 3),
                  tag("t6", "Émile", 3)});
    auto out = p.call("list_tags");
    ASSERT_FALSE(out.is_error) << out.text;
    std::vector<std::string> ids;
    for (const auto& row : json::parse(out.text)) ids.push_back(row["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"t4", "t2", "t5", "t1", "t6", "t3"}));

    p.write_tags({tag("t9", "Ünï", 2)});
    // A row carries four of the tag's fields; the prompt, for one, is not passed on. Here the keys
    // are in alphabetical order, unlike the session rows.
    EXPECT_EQ(p.call("list_tags"), ok(R"([
  {
    "color_hex": "#5BA3D0",
    "id": "t9",
    "name": "Ünï",
    "use_count": 2
  }
])"));
    // A tags file that can't be parsed is an error and must not look like an empty list.
    p.dir.write("tags.json", "{");
    EXPECT_TRUE(p.call("list_tags").is_error);
}

TEST(McpTools, ImportNeedsWritesAllowedAtTheCall) {
    McpProfile p;
    // Calling the tool directly skips the catalogue, so this reaches the tool's own permission
    // check.
    EXPECT_EQ(p.call("import_session", json{{"transcript_md", "**Ana:** hi"}}),
              bad("writes are disabled — enable them in Settings → MCP first."));
    EXPECT_FALSE(std::filesystem::exists(p.sessions()));
    // Through the JSON-RPC layer the catalogue refuses the name first.
    auto host = tools::make_app_tool_host(p.context());
    const std::string body = R"({"id":1,"method":"tools/call","params":{"name":"import_session","arguments":{"transcript_md":"x"}}})";
    EXPECT_EQ(protocol::write_answer(*protocol::handle_rpc(*host, body)),
              R"({"error":{"code":-32602,"message":"unknown tool: import_session"},"id":1,"jsonrpc":"2.0"})");
    p.allow_write(true);
    auto answer = *protocol::handle_rpc(*host, body);
    EXPECT_EQ(answer["result"]["isError"], false) << answer.dump();
}

TEST(McpImport, RefusesArgumentsItCannotRead) {
    McpProfile p;
    p.allow_write(true);
    struct Case {
        json args;
        std::string text;
    };
    const std::string bad_args = "bad import_session arguments: ";
    // Wrong types are refused here, whereas list_sessions falls back to its default. Blank text
    // counts as no text, so a title with a blank transcript is not enough. 9223372036854775808 is
    // 2^63, one more than a signed 64-bit integer holds. In the array form, seven elements are one
    // too many for the six fields.
    const Case cases[] = {
        {json::object(), NEED_TEXT},
        {json{{"title", "x"}, {"transcript_md", "   "}}, NEED_TEXT},
        {json{{"title", 5}}, bad_args + "invalid type: integer `5`, expected a string"},
        {json{{"tag_ids", nullptr}}, bad_args + "invalid type: null, expected a sequence"},
        {json{{"tag_ids", json::array({1})}}, bad_args + "invalid type: integer `1`, expected a string"},
        {json{{"occurred_at", 1.5}}, bad_args + "invalid type: floating point `1.5`, expected i64"},
        {json{{"occurred_at", "1700000000"}}, bad_args + "invalid type: string \"1700000000\", expected i64"},
        {json{{"occurred_at", 9223372036854775808ull}}, bad_args + "invalid value: integer `9223372036854775808`, expected i64"},
        {json::array(), bad_args + "invalid length 0, expected struct ImportSessionRequest with 6 elements"},
        {json::array({"t", 1, "x", "s", "n", json::array(), "extra"}), bad_args + "invalid length 7, expected fewer elements in array"},
        {nullptr, bad_args + "invalid type: null, expected struct ImportSessionRequest"},
        {"text", bad_args + "invalid type: string \"text\", expected struct ImportSessionRequest"},
    };
    for (const auto& c : cases) EXPECT_EQ(p.call("import_session", c.args), bad(c.text)) << c.args.dump();
    // A refused import must leave no trace: nothing is announced to the pages and no queue file is
    // written.
    EXPECT_TRUE(p.pages->events().empty());
    EXPECT_FALSE(std::filesystem::exists(p.queue_json()));
}

TEST(McpImport, ImportsAnnouncesAndQueuesTheImportedWorkflows) {
    McpProfile p;
    p.allow_write(true);
    // Only w-imp should run. w-fin waits for another trigger, w-off is switched off by the last
    // argument, and the condition of w-no is never met.
    p.write_workflows({app_core_test::workflow("w-imp", "on import", records::WorkflowTrigger::imported),
                       app_core_test::workflow("w-fin", "on finalize", records::WorkflowTrigger::finalized),
                       app_core_test::workflow("w-off", "off", records::WorkflowTrigger::imported, app_core_test::always(), false),
                       app_core_test::workflow("w-no", "never", records::WorkflowTrigger::imported, app_core_test::never())});
    auto engine = std::make_shared<app_core::commands::workflow_engine::WorkflowEngineHandle>();
    auto context = p.context();
    // The context shares ownership of the engine, so the test can ask this same handle afterwards
    // whether it was woken.
    context.engine = engine;
    // "colour" is not a field of the request. It is ignored, while a known field of the wrong type
    // would be refused.
    auto out = tools::call_tool(context, "import_session", json{{"title", "Imported"}, {"transcript_md", "**Ana:** hi"}, {"colour", "red"}});
    ASSERT_FALSE(out.is_error) << out.text;
    ASSERT_TRUE(out.text.starts_with("imported session tamsu-import-")) << out.text;
    // The id is generated during the import, so the test takes it from the answer's text.
    const std::string id = out.text.substr(std::string("imported session ").size());
    EXPECT_EQ(app_core_test::bytes_of(p.folder(id) / "transcript.md"), "**Ana:** hi");
    EXPECT_EQ(p.pages->payloads_of("library:changed"), std::vector<std::string>{R"({"kind":"added","session_id":")" + id + R"("})"});
    // Read back from the profile, which shows the run was stored on disk and not just kept in
    // memory.
    auto queue = app_core::commands::workflow_engine::load_queue(p.profile());
    ASSERT_TRUE(queue);
    ASSERT_EQ(queue->runs.size(), 1u);
    EXPECT_EQ(queue->runs[0].workflow_id, "w-imp");
    EXPECT_EQ(queue->runs[0].session_id, id);
    EXPECT_TRUE(engine->wait(std::chrono::milliseconds(0)));  // the stored wake-up
}

TEST(McpImport, ArrayFormAndNoWorkflowLeaveTheQueueUntouched) {
    McpProfile p;
    p.allow_write(true);
    // The one workflow listens for finalized sessions, so an import has nothing to queue.
    p.write_workflows({app_core_test::workflow("w-fin", "on finalize", records::WorkflowTrigger::finalized)});
    auto engine = std::make_shared<app_core::commands::workflow_engine::WorkflowEngineHandle>();
    auto context = p.context();
    context.engine = engine;
    // Elements are taken in the order title, occurred_at, transcript_md. The remaining ones may be
    // left off the end, though an empty array is refused.
    auto out = tools::call_tool(context, "import_session", json::array({"Positional", 1700000000, "**Bo:** yes"}));
    ASSERT_TRUE(out.text.starts_with("imported session tamsu-import-")) << out.text;
    const std::string id = out.text.substr(std::string("imported session ").size());
    EXPECT_EQ(app_core_test::bytes_of(p.folder(id) / "transcript.md"), "**Bo:** yes");
    auto rows = json::parse(p.call("list_sessions").text);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["title"], "Positional");
    // The given time becomes the creation time, which is what places the session in the list.
    EXPECT_EQ(rows[0]["created_at_unix_seconds"], 1700000000);
    // Waiting zero milliseconds only asks whether a wake-up is stored. None may be, since no run
    // was queued.
    EXPECT_FALSE(engine->wait(std::chrono::milliseconds(0)));
    EXPECT_FALSE(std::filesystem::exists(p.queue_json()));
    // The announcement doesn't depend on workflows: the library changed either way.
    EXPECT_EQ(p.pages->payloads_of("library:changed").size(), 1u);
}

TEST(McpTools, OneHostServesSeveralThreadsAtOnce) {
    McpProfile p;
    p.allow_write(true);
    p.add_session(McpProfile::manifest("m1", 100, "One"));
    p.write_file("m1", "transcript.md", "**Ana:** hi");
    auto host = tools::make_app_tool_host(p.context());
    const std::string list = R"({"id":1,"method":"tools/list"})";
    const std::string read = R"({"id":2,"method":"tools/call","params":{"name":"get_transcript","arguments":{"session_id":"m1"}}})";
    const std::string rows = R"({"id":3,"method":"tools/call","params":{"name":"list_sessions"}})";
    const std::string add = R"({"id":4,"method":"tools/call","params":{"name":"import_session","arguments":{"notes_md":"n"}}})";
    // Taken before the threads start. These two answers must not change while sessions are being
    // imported, so later answers can be compared in full.
    const auto want_list = protocol::write_answer(*protocol::handle_rpc(*host, list));
    const auto want_read = protocol::write_answer(*protocol::handle_rpc(*host, read));
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so the counters need no lock.
    std::vector<int> mismatches(6, 0);
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference and outlives the threads, which are joined below.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                mismatches[t] += protocol::write_answer(*protocol::handle_rpc(*host, list)) != want_list;
                mismatches[t] += protocol::write_answer(*protocol::handle_rpc(*host, read)) != want_read;
                // The rows grow as other threads import, so only success is checked here, not the
                // text.
                mismatches[t] += (*protocol::handle_rpc(*host, rows))["result"]["isError"] != false;
                // True for i = 0 and i = 10, which gives two imports per thread and 12 in all.
                if (i % 10 == 0) mismatches[t] += (*protocol::handle_rpc(*host, add))["result"]["isError"] != false;
            }
        });
    // Joining comes before the counters are read; without it the reads would race with the
    // threads.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(6, 0));
    // Imports in the same second get distinct folders: every one is a session of its own.
    EXPECT_EQ(json::parse(p.call("list_sessions", json{{"limit", 100}}).text).size(), 13u);
    // One announcement for each of the 12 imports. The session count above is 13 because m1 was
    // there before.
    EXPECT_EQ(p.pages->payloads_of("library:changed").size(), 12u);
}

TEST(McpImport, AQueueThatCannotBeWrittenIsLoggedAndTheImportStands) {
    McpProfile p;
    p.allow_write(true);
    // This file can't be parsed, so looking for workflows fails after the session has been stored.
    p.dir.write("workflows.json", "{");
    // Has to exist before the call, so that the warning is written while the capture is active.
    app_core_test::LogCapture log;
    auto out = p.call("import_session", json{{"summary_md", "## TL;DR\nok"}});
    ASSERT_FALSE(out.is_error) << out.text;
    const std::string id = out.text.substr(std::string("imported session ").size());
    const auto warned = log.matching("workflow dispatch");
    // Exactly one warning, and the caller still gets a success, because the import itself is
    // complete.
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].starts_with("WARN app_core::mcp::tools workflow dispatch (imported " + id + "): config: ")) << warned[0];
    // Reading the summary back shows that the failed dispatch did not undo the session.
    EXPECT_EQ(p.call("get_summary", json{{"session_id", id}}), ok("## TL;DR\nok"));
}

// A counting stand-in of the library's retrieval.
struct FakeRetrieval {
    // Each query and the top_k it came with, in call order.
    std::vector<std::pair<std::string, std::uint32_t>> asked;
    app_core::commands::qa::RetrievalResult answer;
    // While this is set, calls fail with it and `answer` is not used.
    std::optional<app_core::error::AppError> failure;

    tools::RetrieveExcerpts fn() {
        // Captures this object by pointer, so it must outlive every context that holds the
        // function. In return, a change to `answer` or `failure` takes effect from the next call
        // without setting the context again.
        return [this](const app_core::state::AppState&, std::string_view query,
                      std::uint32_t top_k) -> std::expected<app_core::commands::qa::RetrievalResult, app_core::error::AppError> {
            // Recorded before the failure check, so a failing search is counted as well.
            asked.emplace_back(std::string(query), top_k);
            if (failure) return std::unexpected(*failure);
            return answer;
        };
    }
};

TEST(McpTools, SearchAsksForAtMostTwentyFiveExcerpts) {
    McpProfile p;
    FakeRetrieval search;
    auto context = p.context();
    context.retrieve = search.fn();
    struct Case {
        json args;
        std::uint32_t top_k;
    };
    // Integers above 25 are lowered to 25, and 0 is passed on as it is. Negative, fractional and
    // text values fall back to 8. The last case is the largest unsigned 64-bit integer: read as
    // signed it would be -1 and give 8, so it must be handled as unsigned to reach the cap.
    const Case cases[] = {
        {json{{"query", "budget"}, {"top_k", 100}}, 25}, {json{{"query", "budget"}, {"top_k", 0}}, 0},
        {json{{"query", "budget"}}, 8},                  {json{{"query", "budget"}, {"top_k", 25}}, 25},
        {json{{"query", "budget"}, {"top_k", 3}}, 3},    {json{{"query", "budget"}, {"top_k", -5}}, 8},
        {json{{"query", "budget"}, {"top_k", 3.0}}, 8},  {json{{"query", "budget"}, {"top_k", "3"}}, 8},
        {json{{"query", "budget"}, {"top_k", 18446744073709551615ull}}, 25},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so the single entry checked below is from the current call.
        search.asked.clear();
        EXPECT_FALSE(tools::call_tool(context, "search_meetings", c.args).is_error);
        ASSERT_EQ(search.asked.size(), 1u);
        EXPECT_EQ(search.asked[0].second, c.top_k) << c.args.dump();
    }
    search.asked.clear();
    tools::call_tool(context, "search_meetings", json{{"query", "  budget\n"}});
    EXPECT_EQ(search.asked.at(0).first, "  budget\n");  // as sent, untrimmed
    // Absent, blank, non-string and wrongly capitalised queries all get the same answer. The text
    // is trimmed only to test for blank, since the query above arrived with its spaces.
    for (const json& args : {json::object(), json{{"query", " \t "}}, json{{"query", 5}}, json{{"Query", "x"}}})
        EXPECT_EQ(tools::call_tool(context, "search_meetings", args), bad("missing required argument: query")) << args.dump();
    search.failure = app_core::error::AppError::config("embedding model not available: gone");
    // The error's kind becomes the "config: " prefix, and its message follows unchanged.
    EXPECT_EQ(tools::call_tool(context, "search_meetings", json{{"query", "x"}}), bad("config: embedding model not available: gone"));
}

TEST(McpTools, SearchAnswerIsIndentedWithNullForANonFiniteScore) {
    McpProfile p;
    FakeRetrieval search;
    auto context = p.context();
    context.retrieve = search.fn();
    // Finding nothing is a success that keeps the full shape, with an empty list and zero counts.
    EXPECT_EQ(tools::call_tool(context, "search_meetings", json{{"query", "x"}}), ok(R"({
  "citations": [],
  "indexed_sessions": 0,
  "total_chunks": 0
})"));
    // 0.5 is exact in binary, so it prints without stray digits. The second entry leaves out each
    // optional value and has NaN as its score, which JSON can't express, so it is written as null.
    search.answer.citations = {{"s1", "Sync", 1700000000, 2, 61000, "Budget — moves", 0.5f},
                               {"s2", std::nullopt, std::nullopt, 0, std::nullopt, "x", std::numeric_limits<float>::quiet_NaN()}};
    search.answer.indexed_sessions = 2;
    // The totals are passed on as the retrieval reports them and are not counted from the
    // citations: 9 chunks beside two excerpts.
    search.answer.total_chunks = 9;
    EXPECT_EQ(tools::call_tool(context, "search_meetings", json{{"query", "x"}}), ok(R"({
  "citations": [
    {
      "session_id": "s1",
      "session_title": "Sync",
      "created_at_unix_seconds": 1700000000,
      "chunk_index": 2,
      "start_ms": 61000,
      "excerpt": "Budget — moves",
      "score": 0.5
    },
    {
      "session_id": "s2",
      "session_title": null,
      "created_at_unix_seconds": null,
      "chunk_index": 0,
      "start_ms": null,
      "excerpt": "x",
      "score": null
    }
  ],
  "indexed_sessions": 2,
  "total_chunks": 9
})"));
}

}  // namespace
