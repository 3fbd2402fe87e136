// workflow_queue.json: which workflows a trigger queues, the attempts counted before each start,
// removal, damaged and unwritable files, and producers and the consumer on many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <set>
#include <thread>

#include "app_core/commands/workflow_engine/queue.hpp"
#include "app_core/commands/workflow_engine/store.hpp"
#include "app_core/machine.hpp"
#include "support/workflow_profile.hpp"
#include "syncsafe/seam.hpp"

namespace {

namespace fs = std::filesystem;
namespace wf = app_core::commands::workflow_engine;
using app_core_test::WorkflowProfile;
using app_core_test::failure;
using app_core_test::workflow;
using records::QueuedRun;
using records::WorkflowTrigger;

// The tags and the participant decide which conditions hold: has_tag t-b and participant c-ana
// match, has_tag t-c does not.
const app_core::sessions::WorkflowSnapshot kSession{"s1", "Weekly sync", {"t-a", "t-b"}, {"c-ana"}};

// A run whose workflow, session and trigger differ from anything kSession would queue, so a run
// already in the file can't be mistaken for a new one.
QueuedRun queued(std::string id, std::uint32_t attempts = 0) {
    return {std::move(id), "w0", "Earlier", "s0", std::nullopt, {}, WorkflowTrigger::imported, {app_core_test::push("i")}, attempts, 5};
}

std::vector<std::string> run_ids(const std::vector<QueuedRun>& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.run_id);
    return out;
}

TEST(WorkflowQueue, MatchingEnabledWorkflowsQueueInFileOrderAfterTheRunsAlreadyQueued) {
    WorkflowProfile p;
    // Two different actions show that the whole action list is copied into the run, in order.
    auto first = workflow("w1", "First", WorkflowTrigger::finalized, app_core_test::has_tag("t-b"));
    first.actions = {app_core_test::prompt("p"), app_core_test::push("i")};
    // Each of the three workflows that must stay out fails just one test: enabled, trigger or
    // condition. They sit among the two that match, so the queue order can only come from the file
    // order.
    p.write_workflows({
        workflow("w-off", "Disabled", WorkflowTrigger::finalized, app_core_test::always(), false),
        first,
        workflow("w-other", "Other trigger", WorkflowTrigger::imported),
        workflow("w-no", "Not matching", WorkflowTrigger::finalized, app_core_test::has_tag("t-c")),
        workflow("w2", "Second", WorkflowTrigger::finalized, records::condition::HasParticipant{"c-ana"}),
    });
    // Schema version 3 differs from the default of 1, so the check below shows that enqueueing
    // keeps the version it found.
    ASSERT_TRUE(wf::save_queue(p.profile(), {3, {queued("old")}}));

    const auto before = static_cast<std::int64_t>(app_core::machine::unix_now());
    const auto count = wf::enqueue_runs(p.profile(), WorkflowTrigger::finalized, kSession);
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_EQ(*count, 2u);

    const auto queue = wf::load_queue(p.profile());
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->schema_version, 3u);
    ASSERT_EQ(queue->runs.size(), 3u);
    // The run already queued stays first and unchanged, and new runs go behind it.
    EXPECT_EQ(queue->runs[0], queued("old"));
    const auto& a = queue->runs[1];
    const auto& b = queue->runs[2];
    EXPECT_EQ(a.run_id.size(), 36u);
    EXPECT_NE(a.run_id, b.run_id);
    EXPECT_GE(a.created_at_unix_seconds, before);
    // The id and the time are generated, so they are taken from the run itself. Everything else
    // must equal the workflow and the session as they were at the call, with no attempts counted
    // yet.
    QueuedRun expected_a{a.run_id, "w1", "First", "s1", "Weekly sync", {"t-a", "t-b"}, WorkflowTrigger::finalized, first.actions, 0,
                         a.created_at_unix_seconds};
    EXPECT_EQ(a, expected_a);
    EXPECT_EQ(b.workflow_id, "w2");
    EXPECT_EQ(b.workflow_name, "Second");
    EXPECT_EQ(b.attempts, 0u);
}

TEST(WorkflowQueue, NothingMatchingQueuesNothingAndCreatesNoFile) {
    for (bool with_workflows : {false, true}) {
        WorkflowProfile p;
        if (with_workflows)
            p.write_workflows({workflow("w", "Imported only", WorkflowTrigger::imported), workflow("v", "Never", WorkflowTrigger::deleted,
                                                                                                   app_core_test::never())});
        // Even a queue that would not parse is never read.
        if (with_workflows) p.dir.write("workflow_queue.json", "{");
        // The fallback of 99 keeps a failed call from passing as a count of 0. One workflow has
        // another trigger and the other has the right trigger but a condition that never holds, so
        // both ways of not matching are covered.
        EXPECT_EQ(wf::enqueue_runs(p.profile(), WorkflowTrigger::deleted, kSession).value_or(99), 0u);
        if (with_workflows)
            EXPECT_EQ(p.bytes(p.queue_json()), "{");
        else
            EXPECT_FALSE(fs::exists(p.queue_json()));
    }
}

TEST(WorkflowQueue, PopCountsEachStartOnDiskAndRemoveTakesTheRunOut) {
    WorkflowProfile p;
    // Popping with no queue file gives nothing and does not create one.
    EXPECT_FALSE(wf::pop_next_run(p.profile()));
    EXPECT_FALSE(fs::exists(p.queue_json()));

    // Hand-written input: there is no schema_version, r1 lacks session_title and carries an
    // unknown key, and r2 has a title.
    p.dir.write("workflow_queue.json", R"({"runs":[)"
                                       R"({"run_id":"r1","workflow_id":"w","workflow_name":"W","session_id":"s","tag_ids":[],"trigger":"deleted",)"
                                       R"("actions":[],"attempts":0,"created_at_unix_seconds":1,"extra":true},)"
                                       R"({"run_id":"r2","workflow_id":"w","workflow_name":"W","session_id":"s","session_title":"T","tag_ids":[],)"
                                       R"("trigger":"deleted","actions":[],"attempts":0,"created_at_unix_seconds":1}]})");
    // Popping does not take the run out. It raises the count, saves it and returns the head, so a
    // second pop without a removal gives r1 again with attempts 2. A run cut off by a crash is
    // therefore offered again with its earlier start counted.
    const auto one = wf::pop_next_run(p.profile());
    const auto two = wf::pop_next_run(p.profile());
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->run_id, "r1");
    EXPECT_EQ(one->attempts, 1u);
    EXPECT_EQ(two->run_id, "r1");
    EXPECT_EQ(two->attempts, 2u);
    // The count is read back through the file, so it has been saved and not just returned.
    EXPECT_EQ(wf::load_queue(p.profile())->runs.front().attempts, 2u);

    // An id that is not queued still rewrites the file: unknown keys go, session_title is written as null.
    ASSERT_TRUE(wf::remove_run(p.profile(), "nope"));
    const std::string text = p.bytes(p.queue_json());
    EXPECT_EQ(text.find("extra"), std::string::npos);
    // The null can only come from r1, because r2 has the title "T".
    EXPECT_NE(text.find("\"session_title\": null"), std::string::npos);
    EXPECT_EQ(run_ids(wf::load_queue(p.profile())->runs), (std::vector<std::string>{"r1", "r2"}));

    ASSERT_TRUE(wf::remove_run(p.profile(), "r1"));
    EXPECT_EQ(wf::pop_next_run(p.profile())->run_id, "r2");
    ASSERT_TRUE(wf::remove_run(p.profile(), "r2"));
    // Removing the last run keeps the file with an empty list. The version is 1 because the input
    // named none.
    EXPECT_EQ(p.bytes(p.queue_json()), "{\n  \"schema_version\": 1,\n  \"runs\": []\n}");
    EXPECT_FALSE(wf::pop_next_run(p.profile()));
}

TEST(WorkflowQueue, ARunKeepsWhatItWasQueuedWithWhenItsWorkflowChangesOrGoes) {
    WorkflowProfile p;
    p.write_workflows({workflow("w1", "Original"), workflow("w2", "Doomed")});
    ASSERT_EQ(wf::enqueue_runs(p.profile(), WorkflowTrigger::finalized, kSession).value_or(0), 2u);
    // The queue as it stood before the edit and the deletion, compared as a whole below.
    const auto queued_before = wf::load_queue(p.profile())->runs;

    auto edit = workflow("w1", "Renamed");
    edit.actions = {app_core_test::push("elsewhere")};
    ASSERT_TRUE(wf::upsert_workflow(p.profile(), edit));
    // Deleting a workflow does not withdraw the runs it has already queued.
    ASSERT_TRUE(wf::delete_workflow(p.profile(), "w2"));
    EXPECT_EQ(wf::load_queue(p.profile())->runs, queued_before);
    EXPECT_EQ(queued_before[0].workflow_name, "Original");
    // The run still holds the action it was queued with, not the "elsewhere" of the edit, so a
    // consumer can work from the run alone.
    EXPECT_EQ(queued_before[0].actions, std::vector<records::ActionStep>{app_core_test::push("hook-Original")});
}

TEST(WorkflowQueue, AFileThatDoesNotLoadIsLeftAsItIs) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"truncated", R"({"runs":[{"run_id":"r")"},
        {"run without attempts", R"({"runs":[{"run_id":"r","workflow_id":"w","workflow_name":"W","session_id":"s","tag_ids":[],)"
                                 R"("trigger":"deleted","actions":[],"created_at_unix_seconds":1}]})"},
        {"duplicate key", R"({"runs":[],"runs":[]})"},
    };
    for (const auto& [label, text] : cases) {
        WorkflowProfile p;
        // A matching workflow is needed here: when nothing matches, enqueue_runs returns 0 without
        // reading the queue, and the damage would go unnoticed.
        p.write_workflows({workflow("w", "W")});
        p.dir.write("workflow_queue.json", text);
        // The message must name the file and give a position. The exact line is left open because
        // it differs from case to case.
        const auto is_parse_error = [&](const std::string& m) { return m.starts_with("config: parse workflow_queue.json: ") && m.find(" at line ") != std::string::npos; };
        EXPECT_TRUE(is_parse_error(failure(wf::load_queue(p.profile())))) << label << ": " << failure(wf::load_queue(p.profile()));
        EXPECT_TRUE(is_parse_error(failure(wf::enqueue_runs(p.profile(), WorkflowTrigger::finalized, kSession)))) << label;
        EXPECT_TRUE(is_parse_error(failure(wf::remove_run(p.profile(), "r")))) << label;
        // pop_next_run has no error to return, so a damaged queue looks to its caller like an
        // empty one.
        EXPECT_FALSE(wf::pop_next_run(p.profile())) << label;
        // No operation may replace a damaged file with an empty queue, since that would lose the
        // runs still in it.
        EXPECT_EQ(p.bytes(p.queue_json()), text) << label;
    }
    // {} is an empty queue of schema 1.
    WorkflowProfile p;
    p.dir.write("workflow_queue.json", "{}");
    EXPECT_EQ(*wf::load_queue(p.profile()), (records::QueueFile{1, {}}));
}

TEST(WorkflowQueue, ARunIsNeverHandedOutWhileItsAttemptIsNotOnDisk) {
    WorkflowProfile p;
    ASSERT_TRUE(wf::save_queue(p.profile(), {1, {queued("r1")}}));
    p.write_workflows({workflow("w", "W")});
    const std::string before = p.bytes(p.queue_json());
    {
        // While this object lives, the rename step of a save fails with EIO and the other steps go
        // through. The new text may be written in full, but it never takes the place of the old
        // file.
        syncsafe::seam::Scoped refuse_rename([](syncsafe::seam::Step step, const fs::path&) { return step == syncsafe::seam::Step::Rename ? EIO : 0; });
        // The run is held back when its count can't be saved. Handing it out anyway would let a
        // run that brings the program down start again and again without its attempts going up.
        EXPECT_FALSE(wf::pop_next_run(p.profile()));
        EXPECT_TRUE(failure(wf::enqueue_runs(p.profile(), WorkflowTrigger::finalized, kSession)).starts_with("io: "));
        EXPECT_TRUE(failure(wf::remove_run(p.profile(), "r1")).starts_with("io: "));
    }
    EXPECT_EQ(p.bytes(p.queue_json()), before);
    // The failed saves also clean up their temporary file.
    EXPECT_FALSE(fs::exists(p.profile() / "workflow_queue.json.tmp"));
    // The count is 1, not 2: the failed pop must not leave its increment in the queue kept in
    // memory.
    EXPECT_EQ(wf::pop_next_run(p.profile())->attempts, 1u);
}

// The operations keep the parsed queue between calls; any other writer of the file must be seen at once:
// another process's atomic save (a new file), an edit in place, and the file removed.
TEST(WorkflowQueue, AQueueRewrittenByAnotherWriterIsReadAgain) {
    WorkflowProfile p;
    ASSERT_TRUE(wf::save_queue(p.profile(), {1, {queued("r1"), queued("r2")}}));
    // This pop leaves a parsed queue with r1 at its head in memory, which the save below makes out
    // of date.
    ASSERT_EQ(wf::pop_next_run(p.profile())->run_id, "r1");

    ASSERT_TRUE(wf::save_queue(p.profile(), {1, {queued("x1", 5)}}));
    const auto after_save = wf::pop_next_run(p.profile());
    ASSERT_TRUE(after_save);
    EXPECT_EQ(after_save->run_id, "x1");
    // 5 in the newly saved file plus this start makes 6. A count taken from the old queue would be
    // 2, and for r1.
    EXPECT_EQ(after_save->attempts, 6u);

    // Same inode, written in place: size and times tell it apart.
    auto text = *records::QueueFile{1, {queued("y1"), queued("x1", 6)}}.to_json_pretty();
    { std::ofstream(p.queue_json(), std::ios::trunc | std::ios::binary) << text; }
    // y1 exists only in the text just written. Taking it out leaves x1.
    ASSERT_TRUE(wf::remove_run(p.profile(), "y1"));
    EXPECT_EQ(run_ids(wf::load_queue(p.profile())->runs), std::vector<std::string>{"x1"});

    fs::remove(p.queue_json());
    // The last queue read held x1, but with its file gone there must be nothing to start.
    EXPECT_FALSE(wf::pop_next_run(p.profile()));
    // Removing from a missing file succeeds and writes an empty queue.
    ASSERT_TRUE(wf::remove_run(p.profile(), "x1"));
    EXPECT_EQ(p.bytes(p.queue_json()), "{\n  \"schema_version\": 1,\n  \"runs\": []\n}");
}

// Eight producers enqueue while a consumer starts each run twice (as a restart would) and removes it.
// Every run queued must be removed exactly once, and each second start must see the first one counted.
TEST(WorkflowQueue, ProducersAndTheConsumerOnManyThreadsLoseNoRunAndNoAttempt) {
    WorkflowProfile p;
    p.write_workflows({workflow("w1", "One"), workflow("w2", "Two")});
    constexpr int kProducers = 8, kEach = 6;
    std::atomic<int> producing{kProducers};
    std::atomic<std::size_t> queued_total{0};
    // Only the consumer thread touches these two vectors until it is joined, so they need no lock.
    std::vector<std::string> removed;
    std::vector<std::string> problems;

    std::thread consumer([&] {
        for (;;) {
            // Read before the pop, not after it. Otherwise a producer could queue its last run and
            // finish between an empty pop and this check, and the consumer would leave with that
            // run still queued.
            const bool done = producing.load() == 0;
            auto first = wf::pop_next_run(p.profile());
            if (!first) {
                if (done) return;
                std::this_thread::yield();
                continue;
            }
            // Producers add only at the end, so the head can't change between the two pops. The
            // second must return the same run with one more attempt, whatever was queued in
            // between.
            auto again = wf::pop_next_run(p.profile());
            if (!again || again->run_id != first->run_id || again->attempts != first->attempts + 1)
                problems.push_back("run " + first->run_id + " started again with attempts " + (again ? std::to_string(again->attempts) : "none") +
                                   " after " + std::to_string(first->attempts));
            // A new run is queued with 0 attempts, so its first start must show 1. Another number
            // would mean that an enqueue or a removal had written back an old count.
            if (first->attempts != 1) problems.push_back("run " + first->run_id + " first started with attempts " + std::to_string(first->attempts));
            if (auto r = wf::remove_run(p.profile(), first->run_id); !r) problems.push_back(r.error().message());
            removed.push_back(first->run_id);
        }
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < kProducers; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                auto n = wf::enqueue_runs(p.profile(), WorkflowTrigger::finalized, kSession);
                EXPECT_TRUE(n) << failure(n);
                queued_total += n.value_or(0);
            }
            // Counted down only after this producer's last enqueue has returned, which is what
            // lets the consumer trust a zero.
            --producing;
        });
    for (auto& t : producers) t.join();
    consumer.join();

    EXPECT_EQ(problems, std::vector<std::string>{});
    // Both workflows match, so each call queues two runs: 2 * 8 * 6 = 96.
    EXPECT_EQ(queued_total.load(), std::size_t{2 * kProducers * kEach});
    // A set drops repeats, so equal sizes mean that no run was removed twice. With the totals
    // below also equal, none was lost either.
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()).size(), removed.size());
    EXPECT_EQ(removed.size(), queued_total.load());
    EXPECT_TRUE(wf::load_queue(p.profile())->runs.empty());
}

}  // namespace
