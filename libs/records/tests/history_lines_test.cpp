/*
 * Checks reading history text that holds one JSON record per line, and writing such records back.
 * The walk takes the text and hands out one record per call to next(), passing over lines that do
 * not read, until an empty result marks the end. Two helpers drain it: walk_all collects whole
 * records and run_ids reduces them to their ids, so that most filtering tests can compare short
 * lists. The same walk template serves both workflow runs and integration entries, and the last
 * tests feed it lines made by the writer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jsonrec/jsonrec.hpp"
#include "records/history_lines.hpp"

namespace {

using records::HistoryEntry;
using records::StepRecord;
using records::WorkflowRunRecord;

// Both samples must stay free of line breaks, because a break would split one record into two torn
// lines. This one has a session_title and a step; kRunB has neither.
const std::string kRunA =
    R"({"run_id":"a","at_unix_seconds":1,"workflow_id":"w","workflow_name":"W","session_id":"s","session_title":"T",)"
    R"("trigger":"finalized","status":"ok","steps":[{"label":"push","status":"ok","duration_ms":12}]})";
const std::string kRunB =
    R"({"run_id":"b","at_unix_seconds":2,"workflow_id":"w","workflow_name":"W","session_id":"s",)"
    R"("trigger":"imported","status":"failed","steps":[]})";

// Calls next() until it returns nothing. Skipped lines leave no trace in the result, so a test
// sees a bad line only as a missing record.
template <class T>
std::vector<T> walk_all(std::string_view text) {
    records::HistoryLineWalk<T> walk(text);
    std::vector<T> out;
    while (auto r = walk.next()) out.push_back(std::move(*r));
    return out;
}

std::vector<std::string> run_ids(std::string_view text) {
    std::vector<std::string> ids;
    for (const auto& r : walk_all<WorkflowRunRecord>(text)) ids.push_back(r.run_id);
    return ids;
}

TEST(HistoryLineWalk, YieldsOnlyTheGoodLinesInOrder) {
    const std::string crlf = kRunA + "\r\n" + kRunB + "\r\n";
    const std::string lf = kRunA + "\n" + kRunB + "\n";
    // A carriage return before the line feed must not change the records read.
    EXPECT_EQ(walk_all<WorkflowRunRecord>(crlf), walk_all<WorkflowRunRecord>(lf));
    EXPECT_EQ(run_ids(lf), (std::vector<std::string>{"a", "b"}));

    // kRunA opens four of these lines, but only the first is a complete record with nothing after
    // it, so "a" comes out once. kRunB must come out even though no line feed ends it.
    const std::string messy = "\n" + kRunA + "\n   \n\r\n" + kRunA.substr(0, 40) + "\n" +  // blank, spaces, torn
                              kRunA + " {}\n" + kRunA + "x\n" +                          // trailing value or byte
                              "[1, 2]\n" + kRunB;                                        // wrong shape; no final LF
    EXPECT_EQ(run_ids(messy), (std::vector<std::string>{"a", "b"}));

    EXPECT_TRUE(run_ids("").empty());
    EXPECT_TRUE(run_ids("\n\n\r\n").empty());
}

TEST(HistoryLineWalk, IsLazyAndStopsWhereTheCallerStops) {
    const std::string text = kRunA + "\nnot json\n" + kRunB;
    records::WorkflowHistoryWalk walk(text);
    auto first = walk.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->run_id, "a");
    ASSERT_EQ(first->steps.size(), 1u);
    EXPECT_EQ(first->steps[0], (StepRecord{"push", "ok", 12}));
    // One call steps over the bad line and returns the next good record. An empty result here
    // would end a caller's loop too early and lose run "b".
    EXPECT_EQ(walk.next()->run_id, "b");
    // Asking again after the end is allowed and keeps giving nothing.
    EXPECT_FALSE(walk.next());
    EXPECT_FALSE(walk.next());
}

TEST(HistoryLineWalk, RunLineRules) {
    // Holds the required members other than run_id and steps, without outer braces, so each case
    // can add its own start and end. It leaves out session_title, which is optional.
    const std::string base =
        R"("at_unix_seconds":1,"workflow_id":"w","workflow_name":"W","session_id":"s","trigger":"deleted","status":"x")";
    struct Case {
        std::string line;
        bool reads;
    };
    // The array form needs exactly nine values: session_title keeps its place as null, so eight
    // values fail, and so do ten. A repeated key spoils the line even when both values are equal,
    // whereas an unknown key is ignored however deep its value goes. A duration must be a whole
    // number of zero or more.
    const Case cases[] = {
        {R"({"run_id":"r",)" + base + R"(,"steps":[]})", true},
        {R"({"run_id":"r",)" + base + R"(,"session_title":null,"steps":[]})", true},
        {R"({"run_id":"r",)" + base + "}", false},                                      // no steps
        {R"({"run_id":"r",)" + base + R"(,"steps":null})", false},
        {R"({"run_id":"r",)" + base + R"(,"steps":[["l","ok",3]]})", true},             // step in array form
        {R"({"run_id":"r",)" + base + R"(,"steps":[{"label":"l","status":"ok","duration_ms":-1}]})", false},
        {R"({"run_id":"r",)" + base + R"(,"steps":[{"label":"l","status":"ok","duration_ms":1.5}]})", false},
        {R"({"run_id":"r",)" + base + R"(,"steps":["l"]})", false},
        {R"({"run_id":"r","run_id":"r",)" + base + R"(,"steps":[]})", false},           // duplicate key
        {R"({"run_id":"r",)" + base + R"(,"steps":[],"extra":{"deep":[[{}]]}})", true},
        {R"({"run_id":"r",)" + base + R"(,"steps":[],"trigger":"deleted"})", false},
        {R"(["r",1,"w","W","s",null,"finalized","ok",[]])", true},
        {R"(["r",1,"w","W","s","finalized","ok",[]])", false},                          // eight values
        {R"(["r",1,"w","W","s",null,"finalized","ok",[],1])", false},
    };
    // Each case is a single line, so the walk yields one record or none.
    for (const auto& c : cases) EXPECT_EQ(walk_all<WorkflowRunRecord>(c.line).size(), c.reads ? 1u : 0u) << c.line;

    // A step given as an array and one given as an object with its keys reversed must read as
    // equal, even within one list.
    auto steps = walk_all<WorkflowRunRecord>(R"({"run_id":"r",)" + base + R"(,"steps":[["l","ok",3],{"duration_ms":3,"status":"ok","label":"l"}]})");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].steps, (std::vector<StepRecord>{{"l", "ok", 3}, {"l", "ok", 3}}));
    EXPECT_FALSE(steps[0].session_title);
}

TEST(HistoryLineWalk, IntegrationEntryRules) {
    const std::string tail =
        R"("session_id":"s","meeting_id":"m","integration_id":"i","integration_name":"I","kind":"carrier-pigeon",)"
        R"("payloads_sent":["summary","smoke-signal"],"status":"ok"})";
    // Three lines go in and two come out. 9223372036854775808 is one more than the largest signed
    // 64-bit number, so that line is dropped, while a negative time is accepted.
    auto entries = walk_all<HistoryEntry>(R"({"at_unix_seconds":-5,)" + tail + "\n" +
                                          R"({"at_unix_seconds":9223372036854775808,)" + tail + "\n" +
                                          R"({"at_unix_seconds":1,"meeting_title":null,)" + tail);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].at_unix_seconds, -5);
    // Payload names and the kind are kept as plain text, so words outside a known set survive
    // reading.
    EXPECT_EQ(entries[0].payloads_sent, (std::vector<std::string>{"summary", "smoke-signal"}));
    EXPECT_EQ(entries[0].kind, "carrier-pigeon");
    EXPECT_FALSE(entries[1].meeting_title);
}

TEST(StepsMemberWriter, AppendsTheListCompactlyAfterTheOtherMembers) {
    for (const auto& [steps, expected] :
         std::vector<std::pair<std::vector<StepRecord>, std::string>>{
             {{}, R"({"status":"ok","steps":[]})"},
             {{{"run \"p\"", "ok", 7}, {"push", "failed", 0}},
              R"({"status":"ok","steps":[{"label":"run \"p\"","status":"ok","duration_ms":7},{"label":"push","status":"failed","duration_ms":0}]})"},
         }) {
        // The caller opens and closes the object; write_steps_member only adds the key and its
        // list, between those two calls. The comma after "ok" comes without any call for it here,
        // and an empty list is still written as [].
        jsonrec::Writer w(false);
        w.begin_object();
        w.key("status");
        w.string("ok");
        records::write_steps_member(w, steps);
        w.end_object();
        EXPECT_EQ(w.take(), expected);
    }
}

TEST(HistoryLineWalk, ReadsBackTheLinesItsWriterProduces) {
    // Uses values at the edges: no title, no final line feed for the entry, a negative time, a
    // non-ASCII title and the largest unsigned 64-bit duration, which would lose digits if it
    // passed through a double.
    WorkflowRunRecord run{"r", 9, "w", "W", "s", std::nullopt, records::WorkflowTrigger::finalize_failed, "failed",
                          {{"step", "error", 18446744073709551615ull}}};
    HistoryEntry entry{-1, "s", "m", "Weekly \u00e9", "i", "I", "webhook", {}, "ok"};
    auto run_line = jsonrec::write_compact(run);
    auto entry_line = jsonrec::write_compact(entry);
    EXPECT_EQ(walk_all<WorkflowRunRecord>(*run_line + "\n"), std::vector<WorkflowRunRecord>{run});
    EXPECT_EQ(walk_all<HistoryEntry>(*entry_line), std::vector<HistoryEntry>{entry});
}

}  // namespace
