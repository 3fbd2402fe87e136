// The workflow engine against real HTTP servers on 127.0.0.1: runs written into the queue, drained as
// the engine drains them, with their events, history records, webhook bodies and written files.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app_core/commands/prompts/prompts.hpp"
#include "app_core/commands/workflow_engine/engine.hpp"
#include "app_core/commands/workflow_engine/history.hpp"
#include "app_core/commands/workflow_engine/queue.hpp"
#include "app_core/settings.hpp"
#include "workflow_engine/steps.hpp"
#include "providers_http/credential_echo.hpp"
#include "records/summary.hpp"
#include "records/manifest_store.hpp"
#include "support/echo_receiver.hpp"
#include "support/integrations_profile.hpp"
#include "support/log_capture.hpp"
#include "testing/fake_provider.hpp"
#include "text/unicode.hpp"

namespace {

using namespace app_core_test;
namespace wf = app_core::commands::workflow_engine;
namespace fs = std::filesystem;
using records::WorkflowTrigger;
using testing_support::FakeProvider;
using testing_support::status_reply;
using Json = nlohmann::json;

const integrations::DeliveryOptions QUICK{std::chrono::milliseconds(5000), std::chrono::milliseconds(10)};
// 5 March 2026, 12:00 UTC.
constexpr std::int64_t MARCH_5 = 1'772'712'000;

// The id may name no stored destination: the tests pass "gone" or "x" to get a step that fails by
// itself.
records::ActionStep push_to(std::string id) { return records::action::PushIntegration{std::move(id)}; }
// send is the id of the destination that gets the finished analysis, and dir the folder its
// Markdown is written to. Left out, send means nothing is posted, as the second run of the
// same-day test shows.
records::ActionStep prompt_step(std::string id, std::optional<std::string> send = std::nullopt, std::optional<std::string> dir = std::nullopt) {
    return records::action::RunPrompt{std::move(id), std::move(send), std::move(dir)};
}

// Builds a run whose other fields follow from its id, so expected texts can be derived from it: id
// "r1" gives the workflow name "Flow r1", which event() composes the same way. The session is
// always "s1", the one Engine::SetUp creates, and the only tag is "t1". attempts counts earlier
// starts and decides what recovery at start-up does with the run.
records::QueuedRun queued(std::string id, std::vector<records::ActionStep> actions, WorkflowTrigger trigger = WorkflowTrigger::deleted,
                          std::uint32_t attempts = 0, std::optional<std::string> title = std::nullopt) {
    // id is copied three times here and must not be moved, because the order in which a reader
    // adds fields could then leave a later use with an empty string.
    return {id, "wf-" + id, "Flow " + id, "s1", std::move(title), {"t1"}, trigger, std::move(actions), attempts, 100};
}

// Everything the bus carried, one "event payload" line each, in order.
class EventLog {
public:
    // The listener keeps a raw pointer to this log, so the log has to live as long as run events
    // can be published. It may be called on the engine's thread, hence the lock around the append
    // and the wake-up for wait_for.
    explicit EventLog(app_core::events::EventBus& bus) {
        bus.listen(std::string(wf::RUN_EVENT), [this](std::string_view p) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(p);
            changed_.notify_all();
        });
    }
    // Returns a copy made under the lock, so a caller can walk it while the engine thread still
    // appends.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Takes the lock only inside lines() and parses the copy afterwards. A payload that isn't
    // valid JSON throws here and fails the test.
    std::vector<Json> parsed() const {
        std::vector<Json> out;
        for (const auto& l : lines()) out.push_back(Json::parse(l));
        return out;
    }
    // Counts from the creation of the log, not from the call: if n events have already arrived it
    // returns true at once. It returns false when 60 seconds pass with fewer.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return lines_.size() >= n; });
    }

private:
    // Mutable because the const readers lock it too.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Fixture for the engine tests: a profile with session "s1", a bus whose run events are logged,
// and a context and seams ready for drain_queue or spawn_engine. The order of the members matters,
// since events subscribes to bus and ctx takes the pointers and the bus declared above it.
class Engine : public IntegrationsProfile {
protected:
    app_core::events::EventBus bus;
    EventLog events{bus};
    // The aliasing constructor with an empty owner gives a shared_ptr that points at the fixture's
    // own object and never deletes it. The fixture stays the owner, so an engine thread must be
    // stopped before the fixture goes away.
    std::shared_ptr<app_core::state::AppState> app_ptr{std::shared_ptr<app_core::state::AppState>(), &app};
    std::shared_ptr<app_core::state::VaultState> vault_ptr{std::shared_ptr<app_core::state::VaultState>(), &vault};
    wf::EngineContext ctx{app_ptr, vault_ptr, &bus};
    // The fixed clock makes results exact: records carry MARCH_5 as their time and analysis files
    // start with 2026-03-05. Tests that start the engine thread copy these seams into their
    // options.
    wf::StepSeams seams = [] {
        wf::StepSeams s;
        s.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(MARCH_5)); };
        s.delivery = QUICK;
        return s;
    }();

    void SetUp() override {
        IntegrationsProfile::SetUp();
        // queued() puts "s1" in every run, so the session must exist before any run is drained.
        add_session("s1");
    }
    fs::path queue_file() const { return profile() / wf::QUEUE_FILE; }
    // A missing file and an empty one both give an empty string.
    static std::string bytes_of(const fs::path& p) { return fs::exists(p) ? testing_support::read_file(p) : std::string(); }
    // Writes the given runs as the whole queue under schema version 1. The ASSERT ends only this
    // helper when the save fails; the calling test goes on and then fails on its own expectations.
    void write_queue(std::vector<records::QueuedRun> runs) { ASSERT_TRUE(wf::save_queue(profile(), {1, std::move(runs)})); }
    // A queue that can't be loaded also reads as no runs here.
    std::vector<records::QueuedRun> queue() const { return wf::load_queue(profile()).value_or(records::QueueFile{}).runs; }
    // Oldest first.
    std::vector<records::WorkflowRunRecord> runs() const {
        // Asks for up to 500 records with none skipped. They come newest first, and the reversed
        // copy lets tests index runs in the order they ended, with back() as the latest.
        auto newest_first = wf::read_history(profile(), 500, 0);
        return {newest_first.rbegin(), newest_first.rend()};
    }
    // Stores a destination that points at the fake server's /h and returns its id for push_to. The
    // test must register the reply for POST /h itself. The token "tok-secret" is what the receiver
    // should see as a bearer header.
    std::string hook(FakeProvider& server, const std::string& name = "Team hook", bool enabled = true) {
        auto req = upsert_req(name, server.base_url() + "/h", bearer_input("tok-secret"));
        req.enabled = enabled;
        return add(req).id;
    }
};

// Builds the expected payload with ordered_json, which keeps the keys in the order written; the
// plain Json type would sort them and the text comparison would fail. A closing event has
// step_index equal to step_count and an empty label.
std::string event(const std::string& run, std::size_t index, std::size_t count, const std::string& label, const std::string& status) {
    return nlohmann::ordered_json{{"run_id", run}, {"workflow_name", "Flow " + run}, {"session_id", "s1"}, {"step_index", index},
                {"step_count", count}, {"step_label", label}, {"status", status}}
        .dump();
}

// The first step fails, the second posts a notice: three events, a "partial" record with two steps, and
// a notice with its keys in byte order and no meeting contents.
TEST_F(Engine, TwoStepRunWithAFailedFirstStepEndsPartialWithThreeEvents) {
    FakeProvider server;
    server.on("POST", "/h", {status_reply(200)});
    write_text("s1", "transcript.md", "Ana: secret plans\n");
    const auto id = hook(server);
    // "gone" matches no stored destination, so step 0 fails before anything is sent, and the run
    // must still go on to step 1. One failure and one success make the status "partial".
    write_queue({queued("r1", {push_to("gone"), push_to(id)})});

    EXPECT_EQ(wf::drain_queue(ctx, seams), 1u);
    // The event payloads keep the declared key order.
    EXPECT_EQ(events.lines(), (std::vector<std::string>{
                                  R"({"run_id":"r1","workflow_name":"Flow r1","session_id":"s1","step_index":0,"step_count":2,"step_label":"Send to gone","status":"running"})",
                                  R"({"run_id":"r1","workflow_name":"Flow r1","session_id":"s1","step_index":1,"step_count":2,"step_label":"Send to Team hook","status":"running"})",
                                  R"({"run_id":"r1","workflow_name":"Flow r1","session_id":"s1","step_index":2,"step_count":2,"step_label":"","status":"partial"})"}));
    const auto history = runs();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, "partial");
    EXPECT_EQ(history[0].at_unix_seconds, MARCH_5);
    EXPECT_EQ(history[0].trigger, WorkflowTrigger::deleted);
    ASSERT_EQ(history[0].steps.size(), 2u);
    EXPECT_EQ(history[0].steps[0].label, "Send to gone");
    EXPECT_EQ(history[0].steps[0].status, "error: config: no such destination: gone");
    EXPECT_EQ(history[0].steps[1].label, "Send to Team hook");
    EXPECT_EQ(history[0].steps[1].status, "ok");
    EXPECT_TRUE(queue().empty());

    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer tok-secret");
    // title is null because queued() got none, and the transcript written above must not show up
    // in the notice.
    EXPECT_EQ(server.requests()[0].body,
              R"({"at_unix_seconds":1772712000,"event":"deleted","meeting":{"session_id":"s1","tag_ids":["t1"],"title":null},"source":"tamsu"})");
    EXPECT_TRUE(history_bytes().empty()) << "a workflow push writes no integration history";
}

// Run statuses: no steps is "ok" with only the closing event; a lone failure is "error".
TEST_F(Engine, RunStatusFollowsTheStepsThatSucceeded) {
    FakeProvider server;
    server.on("POST", "/h", {status_reply(200)});
    const auto id = hook(server);
    struct Case {
        std::vector<records::ActionStep> actions;
        std::string status;
    };
    // One case for each outcome: nothing to do, only failures, only successes. The mixed case is
    // covered by the two-step test above.
    const std::vector<Case> cases{{{}, "ok"}, {{push_to("gone")}, "error"}, {{push_to(id), push_to(id)}, "ok"}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The log keeps growing over the cases, so each one is measured by its growth: with 0, 1
        // and 2 steps the cases add 1, 2 and 3 events, which makes 6 in the end.
        const auto before = events.lines().size();
        write_queue({queued("r" + std::to_string(i), cases[i].actions)});
        EXPECT_EQ(wf::drain_queue(ctx, seams), 1u);
        const auto lines = events.lines();
        ASSERT_EQ(lines.size() - before, cases[i].actions.size() + 1) << i;
        // The closing event counts past the last step: for the third case both step_index and
        // step_count are 2.
        EXPECT_EQ(lines.back(), event("r" + std::to_string(i), cases[i].actions.size(), cases[i].actions.size(), "", cases[i].status));
        EXPECT_EQ(runs().back().status, cases[i].status);
        EXPECT_EQ(runs().back().steps.size(), cases[i].actions.size());
    }
}

// An error text with line feeds (here the server's answer quoted by the delivery) is stored on one
// line and cut to 200 characters after "error: ".
TEST_F(Engine, StepErrorTextIsOneLineOfAtMost200Characters) {
    FakeProvider server;
    std::string body;
    // Each round adds a line feed to be replaced, a two-byte character and a tab. The two-byte
    // character makes a cut by bytes differ from a cut by characters. The 40 rounds give 390
    // characters, well over the limit of 200.
    for (int i = 0; i < 40; ++i) body += "line " + std::to_string(i) + "\n\u00e9\t";
    server.on("POST", "/h", {status_reply(404, body)});
    write_queue({queued("r1", {push_to(hook(server))})});
    wf::drain_queue(ctx, seams);
    const auto status = runs().at(0).steps.at(0).status;
    // Rebuilds the untruncated message: the prefix with the HTTP status, then the answer. Line
    // feeds are replaced one for one, so the character count doesn't change before the cut.
    std::string full = "provider: webhook returned 404 Not Found: " + body;
    std::ranges::replace(full, '\n', ' ');
    EXPECT_EQ(status, "error: " + std::string(text::first_chars(full, 200)));
    // "error: " is 7 characters and is not part of the limit, so 7 + 200 = 207.
    EXPECT_EQ(text::count_chars(status), 207u);
    EXPECT_EQ(status.find('\n'), std::string::npos);
    EXPECT_NE(status.find('\t'), std::string::npos) << "other control characters stay";
}

// A receiver that echoes the token in its error answers leaves it in no step status, run record, log
// line or file of the profile, for the notice of a trigger and for the whole session alike.
TEST_F(Engine, ATokenEchoedByTheReceiverReachesNoRunRecord) {
    EchoReceiver receiver;
    const std::string token = "wf-S3cr3t-token";
    const auto id = add(upsert_req("Echo hook", receiver.url(400), bearer_input(token))).id;
    // The capture has to be in place before the drain, or the lines logged by the deliveries would
    // be missed.
    LogCapture logs;
    write_queue({queued("r1", {push_to(id)}), queued("r2", {push_to(id)}, WorkflowTrigger::finalized)});
    EXPECT_EQ(wf::drain_queue(ctx, seams), 2u);
    const auto history = runs();
    ASSERT_EQ(history.size(), 2u);
    for (const auto& run : history)
        EXPECT_EQ(run.steps.at(0).status, "error: provider: webhook returned 400 Bad Request: " + std::string(providers_http::CREDENTIAL_WITHHELD));
    // Searching for the middle of the token also finds a copy that lost its beginning or end.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("S3cr3t"), std::string::npos) << line;
    expect_no_file_holds(profile(), {"S3cr3t"});
}

// The finalized trigger sends the whole session through push_session, without a history line.
TEST_F(Engine, AFinalizedRunPushesTheSessionWithoutIntegrationHistory) {
    FakeProvider server;
    server.on("POST", "/h", {status_reply(200)});
    write_text("s1", "transcript.md", "Ana: hi\n");
    const auto id = hook(server);
    write_queue({queued("r1", {push_to(id)}, WorkflowTrigger::finalized)});
    wf::drain_queue(ctx, seams);
    ASSERT_EQ(server.request_count(), 1u);
    // Parsed rather than compared as text, because only a few fields of the session body matter
    // here.
    const auto body = Json::parse(server.requests()[0].body);
    EXPECT_EQ(body["transcript"], "Ana: hi\n");
    EXPECT_EQ(body["meeting"]["id"], "meet-s1");
    EXPECT_EQ(runs().at(0).status, "ok");
    // The session still records the destination as sent to, even though the integration history
    // below stays empty.
    EXPECT_EQ(sent_ids("s1"), std::vector<std::string>{id});
    EXPECT_TRUE(history_bytes().empty());
}

// A destination the user switched off receives nothing from a workflow, whatever the trigger.
TEST_F(Engine, ADisabledDestinationIsNeverSentTo) {
    FakeProvider server;
    server.on("POST", "/h", {status_reply(200)});
    const auto id = hook(server, "Paused hook", false);
    // A finalized run sends the whole session and an imported one a notice, so both ways of
    // sending have to respect the switch. The server would answer 200, so a request sent by
    // mistake shows up only in the request count below.
    write_queue({queued("r1", {push_to(id)}, WorkflowTrigger::finalized), queued("r2", {push_to(id)}, WorkflowTrigger::imported)});
    EXPECT_EQ(wf::drain_queue(ctx, seams), 2u);
    for (const auto& run : runs()) {
        ASSERT_EQ(run.steps.size(), 1u);
        EXPECT_EQ(run.steps[0].label, "Send to Paused hook");
        EXPECT_EQ(run.steps[0].status, "error: config: destination is disabled: Paused hook");
    }
    EXPECT_EQ(runs().size(), 2u);
    EXPECT_EQ(server.request_count(), 0u);
}

// A locked vault: no run is taken and the attempts stay; a run already started meets the lock in its steps.
TEST_F(Engine, ALockedVaultTakesNoRun) {
    write_queue({queued("r1", {push_to("x")})});
    // Locked after the queue is written, so the run is waiting when the drain finds the vault
    // locked.
    app_core::commands::lifecycle::lock_vault(vault);
    EXPECT_EQ(wf::drain_queue(ctx, seams), 0u);
    // A drain that can't work must not use up an attempt: otherwise two wake-ups while locked
    // would be enough for recovery at start-up to give the run up.
    EXPECT_EQ(queue().at(0).attempts, 0u);
    // Calling run_workflow directly passes by the queue and the drain's own check. Each step then
    // reports the lock by itself, and the failure of the first doesn't keep the second from being
    // tried.
    const auto record = wf::run_workflow(app, vault, queued("r2", {push_to("x"), prompt_step("p")}), {}, seams);
    EXPECT_EQ(record.steps.at(0).label, "Send to x");
    EXPECT_EQ(record.steps.at(0).status, "error: vault is locked");
    EXPECT_EQ(record.steps.at(1).label, "Run prompt: p");
    EXPECT_EQ(record.steps.at(1).status, "error: vault is locked");
    EXPECT_TRUE(events.lines().empty());
}

TEST_F(Engine, StartUpGivesUpRunsStartedTwiceAndKeepsTheRest) {
    // The limit is two starts: a0 and a1 with 0 and 1 attempts stay, a2 and a3 with 2 and 3 are
    // given up. a2 has its own title and trigger so that the test can see both carried into its
    // record.
    write_queue({queued("a0", {}, WorkflowTrigger::deleted, 0), queued("a1", {}, WorkflowTrigger::deleted, 1),
                 queued("a2", {push_to("x")}, WorkflowTrigger::finalized, 2, "Title"), queued("a3", {}, WorkflowTrigger::deleted, 3)});
    ASSERT_TRUE(wf::recover_startup(profile()));
    const auto kept = queue();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].run_id, "a0");
    EXPECT_EQ(kept[1].run_id, "a1");
    // Recovery keeps the attempt count; resetting it would let a run that ends the process each
    // time start again without end.
    EXPECT_EQ(kept[1].attempts, 1u);
    EXPECT_NE(bytes_of(queue_file()).find("\"schema_version\": 1"), std::string::npos);
    const auto history = runs();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].run_id, "a2");
    EXPECT_EQ(history[0].status, "gave-up");
    EXPECT_EQ(history[0].session_title, "Title");
    EXPECT_EQ(history[0].trigger, WorkflowTrigger::finalized);
    // A given-up run is not started, so its record has no steps even though a2 holds one action.
    EXPECT_TRUE(history[0].steps.empty());
    EXPECT_EQ(history[1].run_id, "a3");
    EXPECT_TRUE(events.lines().empty());

    // Nothing to give up: the file is left as it is.
    const auto before = bytes_of(queue_file());
    ASSERT_TRUE(wf::recover_startup(profile()));
    EXPECT_EQ(bytes_of(queue_file()), before);
    // A queue file that can't be parsed gives an error that names the file, not an empty queue.
    ASSERT_TRUE(syncsafe::write(queue_file(), "{"));
    EXPECT_TRUE(result_text(wf::recover_startup(profile())).starts_with("config: parse workflow_queue.json: "));
}

// run_prompt: the analysis stored, its delivery posted, the Markdown written under a slug-only name and
// replaced by a later run of the same day; a failed delivery keeps the analysis and writes no file.
class PromptStep : public Engine {
protected:
    // llm plays the model's API and server the destination of the delivery, so requests to each
    // can be counted apart.
    FakeProvider llm;
    FakeProvider server;
    // Neither "out" nor "nested" is created by the fixture: the step has to create both, and a
    // missing folder proves that it wrote nothing.
    fs::path out = dir / "out" / "nested";

    void SetUp() override {
        // Must run first, because it creates the session whose manifest is changed next.
        Engine::SetUp();
        auto m = records::load_manifest(session_folder("s1"));
        // The colon and the space show up in the file name as two dashes, which tests the slug.
        m->title = "Weekly sync: Q3";
        ASSERT_TRUE(records::save_manifest(session_folder("s1"), *m));
        write_text("s1", "transcript.md", "[00:00:05] **Ana:** We ship on Friday.\n");
        ASSERT_TRUE(app_core::commands::prompts::write_prompts(
            profile(), {records::Prompt{"action-items", "Action items", records::PromptOutput::sectioned, "List the action items.", false}}));
        records::Settings s;
        s.default_summary_provider = records::ProviderKind::openai;
        ASSERT_TRUE(app_core::settings::save_settings(s, app.settings_path()));
        // The base URL ends in /v1 and requests arrive at /v1/chat/completions, which is the path
        // the tests register on llm.
        ASSERT_TRUE(vault.with_keys([&](app_core::state::DecryptedKeys& k) {
            k.providers[records::ProviderKind::openai] = records::ProviderConfig{"sk-a", std::nullopt, llm.base_url() + "/v1"};
            return true;
        }));
    }
    // The model's answer is itself a JSON document passed as text, so it is dumped before being
    // wrapped in the chat reply. With no sections and no action items, the summary is the text the
    // tests look for in the Markdown.
    static testing_support::FakeReply reply(const std::string& summary) {
        return testing_support::openai_chat_reply(
            Json{{"exec_summary", summary}, {"sections", Json::array()}, {"action_items", Json::array()}}.dump());
    }
    // The run carries the title itself, equal to the one in the manifest, because the file name is
    // built from the run.
    records::QueuedRun run(const std::string& id, std::optional<std::string> send) const {
        return queued(id, {prompt_step("action-items", std::move(send), out.string())}, WorkflowTrigger::finalized, 0, "Weekly sync: Q3");
    }
    // Gives nothing both for a missing file and for one that can't be read as an analysis, so
    // tests assert on it before using the value.
    std::optional<records::AnalysisResult> stored() const {
        auto bytes = syncsafe::read(session_folder("s1") / "analyses" / "action-items.json");
        if (!bytes) return std::nullopt;
        auto r = records::AnalysisResult::deserialize(*bytes);
        return r ? std::optional(*r) : std::nullopt;
    }
};

TEST_F(PromptStep, TheAnalysisIsStoredDeliveredAndWrittenThenReplacedTheSameDay) {
    // The replies are used in order, so the text in the stored analysis tells which of the two
    // runs wrote it.
    llm.on("POST", "/v1/chat/completions", {reply("First pass."), reply("Second pass.")});
    server.on("POST", "/h", {status_reply(200)});
    const auto id = hook(server);
    const fs::path file = out / "2026-03-05-Weekly-sync--Q3-action-items.md";

    write_queue({run("r1", id)});
    wf::drain_queue(ctx, seams);
    ASSERT_EQ(runs().at(0).status, "ok") << runs().at(0).steps.at(0).status;
    EXPECT_EQ(runs().at(0).steps.at(0).label, "Run prompt: Action items");
    auto first = stored();
    ASSERT_TRUE(first);
    EXPECT_NE(first->markdown.find("First pass."), std::string::npos);
    EXPECT_EQ(bytes_of(file), first->markdown);
    ASSERT_EQ(server.request_count(), 1u);
    // Plain Json sorts its keys, so dump() gives the byte order the delivery uses. The
    // single-element list for tag_ids stays an array, while the lists of key and value pairs
    // become objects.
    const Json delivery{{"analysis", {{"markdown", first->markdown}, {"prompt_id", "action-items"}, {"prompt_name", "Action items"}}},
                        {"meeting", {{"session_id", "s1"}, {"tag_ids", {"t1"}}, {"title", "Weekly sync: Q3"}}},
                        {"source", "tamsu"}};
    EXPECT_EQ(server.requests()[0].body, delivery.dump());

    // Without a destination the second run only stores and writes, so the request count stays at
    // 1.
    write_queue({run("r2", std::nullopt)});
    wf::drain_queue(ctx, seams);
    auto second = stored();
    ASSERT_TRUE(second);
    EXPECT_NE(second->markdown.find("Second pass."), std::string::npos);
    EXPECT_EQ(bytes_of(file), second->markdown);
    // One entry in the folder means the second run replaced the file and left neither a numbered
    // copy nor a temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(PromptStep, AFailedDeliveryKeepsTheAnalysisAndWritesNoFile) {
    llm.on("POST", "/v1/chat/completions", {reply("Kept.")});
    server.on("POST", "/h", {status_reply(400, "bad")});
    write_queue({run("r1", hook(server))});
    wf::drain_queue(ctx, seams);
    EXPECT_EQ(runs().at(0).steps.at(0).status, "error: provider: webhook returned 400 Bad Request: bad");
    ASSERT_TRUE(stored());
    EXPECT_NE(stored()->markdown.find("Kept."), std::string::npos);
    // The step delivers before it writes, so the failed post ends it before even the folder is
    // made, while the analysis stored earlier stays.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(PromptStep, ADeletedPromptIsLabelledByItsIdAndFailsInTheAnalysis) {
    write_queue({queued("r1", {prompt_step("gone-prompt")})});
    wf::drain_queue(ctx, seams);
    const auto step = runs().at(0).steps.at(0);
    EXPECT_EQ(step.label, "Run prompt: gone-prompt");
    EXPECT_TRUE(step.status.starts_with("error: ")) << step.status;
    // The unknown prompt is noticed before the model is asked.
    EXPECT_EQ(llm.request_count(), 0u);
}

TEST(AnalysisFileName, DateAndSlugsOnly) {
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(MARCH_5));
    struct Case {
        std::optional<std::string> title;
        std::string prompt, name;
    };
    // Colon, space and slash each become a dash, while dots stay. So "../../etc/passwd" turns into
    // "..-..-etc-passwd", a single name without separators that can't lead out of the folder.
    // Without a title the session id "s1" takes its place.
    const Case cases[] = {{"Weekly sync: Q3", "action-items", "2026-03-05-Weekly-sync--Q3-action-items.md"},
                          {std::nullopt, "builtin:zoom", "2026-03-05-s1-builtin-zoom.md"},
                          {"../../etc/passwd", "../x", "2026-03-05-..-..-etc-passwd-..-x.md"}};
    for (const auto& c : cases) {
        auto run = queued("r", {}, WorkflowTrigger::finalized, 0, c.title);
        EXPECT_EQ(wf::steps::analysis_file_name(run, c.prompt, at), c.name);
    }
}

// The engine thread: a wake-up drains at once; a run whose step throws is started twice in the process
// and then given up, and the engine goes on.
TEST_F(Engine, ARunThatEndsAbnormallyIsStartedTwiceThenGivenUp) {
    LogCapture logs;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::size_t> drains;
    int starts = 0;
    wf::EngineOptions options;
    // With a limit of an hour, a wait that times out can't cause the drain within the 60 seconds
    // the test allows; the notification has to.
    options.wait_limit = std::chrono::hours(1);
    options.seams = seams;
    // Runs on the engine's thread, so starts is changed under the lock. The exception releases
    // that lock as it unwinds. The captured locals are declared before the engine and therefore
    // outlive it.
    options.seams.before_step = [&](const records::QueuedRun& run, std::size_t) {
        if (run.run_id != "boom") return;
        std::lock_guard lock(m);
        ++starts;
        throw std::runtime_error("step exploded");
    };
    options.after_drain = [&](std::size_t taken) {
        std::lock_guard lock(m);
        drains.push_back(taken);
        cv.notify_all();
    };
    write_queue({queued("boom", {push_to("x")}), queued("fine", {})});
    auto engine = wf::spawn_engine(ctx, options);
    engine.notify();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return !drains.empty(); }));
        // Each start counts as taken, and so does giving up: 2 + 1 + 1 = 4. The failing run is
        // tried again before the next in the queue gets its turn, which is also why "boom" comes
        // first in the history.
        EXPECT_EQ(drains[0], 4u) << "twice boom, its give-up, then fine";
        EXPECT_EQ(starts, 2);
    }
    engine.stop();
    EXPECT_TRUE(queue().empty());
    const auto history = runs();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].run_id, "boom");
    EXPECT_EQ(history[0].status, "gave-up");
    EXPECT_EQ(history[1].run_id, "fine");
    // One log line for each of the two starts; giving the run up adds none.
    EXPECT_EQ(logs.matching("workflow run task panicked/cancelled: step exploded").size(), 2u);
    // Only "fine" announced itself: the thrown run's "running" events and no closing one.
    std::size_t closing = 0;
    // The give-up publishes no event either, so "fine" accounts for the only closing one.
    for (const auto& e : events.parsed())
        if (e["status"] != "running") ++closing;
    EXPECT_EQ(closing, 1u);
}

// Locked at the wake-up: nothing is taken. After the unlock the three runs go one after another, each
// closing event before the next run's first "running".
TEST_F(Engine, RunsQueuedWhileLockedRunInOrderAfterTheUnlock) {
    FakeProvider server;
    server.on("POST", "/h", {status_reply(200)});
    const auto id = hook(server);
    write_queue({queued("r1", {push_to(id)}), queued("r2", {push_to(id), push_to(id)}), queued("r3", {push_to(id)})});
    // The destination has to be added before this, since storing one needs an open vault.
    app_core::commands::lifecycle::lock_vault(vault);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::size_t> drains;
    wf::EngineOptions options;
    options.wait_limit = std::chrono::hours(1);
    options.seams = seams;
    options.after_drain = [&](std::size_t taken) {
        std::lock_guard lock(m);
        drains.push_back(taken);
        cv.notify_all();
    };
    auto engine = wf::spawn_engine(ctx, options);
    engine.notify();
    {
        std::unique_lock lock(m);
        // Waits for the drain that met the lock to finish, so that the unlock below can't slip in
        // before it and let the runs start early.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return drains.size() == 1; }));
        EXPECT_EQ(drains[0], 0u);
    }
    for (const auto& run : queue()) EXPECT_EQ(run.attempts, 0u);
    // The engine is woken again by hand after the unlock, as its own wait would last up to an
    // hour.
    ASSERT_TRUE(app_core::commands::lifecycle::unlock_vault(app, vault, PASS_A));
    engine.notify();
    // One "running" event for each step and one closing event for each run: 2 + 3 + 2 = 7.
    ASSERT_TRUE(events.wait_for(7));
    // Stopped before the checks, so that the queue and the log are read at rest.
    engine.stop();
    const auto got = events.parsed();
    std::vector<std::string> order;
    for (const auto& e : got) order.push_back(e["run_id"].get<std::string>() + " " + e["status"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"r1 running", "r1 ok", "r2 running", "r2 running", "r2 ok", "r3 running", "r3 ok"}));
    EXPECT_EQ(server.request_count(), 4u);
    EXPECT_TRUE(queue().empty());
}

TEST(WorkflowEngineHandle, KeepsOneWakeUpForTheNextWait) {
    wf::WorkflowEngineHandle handle;
    // Nothing has been notified yet, so a wait of zero length reports no wake-up.
    EXPECT_FALSE(handle.wait(std::chrono::milliseconds(0)));
    handle.notify();
    handle.notify();
    handle.notify();
    // A wake-up given before the wait is kept, so this returns at once despite the limit of an
    // hour; a lost one would leave the test hanging here. The wait also uses it up, as the next
    // line shows.
    EXPECT_TRUE(handle.wait(std::chrono::hours(1)));
    EXPECT_FALSE(handle.wait(std::chrono::milliseconds(0))) << "three notifications count as one";
    // Copies share one state: notifying the copy wakes a wait on the first handle.
    wf::WorkflowEngineHandle copy = handle;
    copy.notify();
    EXPECT_TRUE(handle.wait(std::chrono::hours(1)));
}

}  // namespace
