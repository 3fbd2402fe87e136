// workflow_history/: run records appended as compact lines and read back newest first, a torn last
// line, and the rotation into numbered segments.
#include <gtest/gtest.h>

#include <algorithm>

#include "app_core/commands/workflow_engine/history.hpp"
#include "support/workflow_profile.hpp"

namespace {

namespace fs = std::filesystem;
namespace wf = app_core::commands::workflow_engine;
using app_core_test::WorkflowProfile;
using records::StepRecord;
using records::WorkflowRunRecord;

// Apart from the id and the name every field is fixed, the missing session title included, so a
// test can spell out the stored line byte for byte.
WorkflowRunRecord run(std::string id, std::string name = "Push") {
    return {std::move(id), 1'700'000'000, "w1", std::move(name), "s1", std::nullopt, records::WorkflowTrigger::finalized, "partial",
            {{"Send to Hook", "ok", 12}, {"Run prompt: p", "error: vault is locked", 0}}};
}

std::vector<std::string> ids(const std::vector<WorkflowRunRecord>& page) {
    std::vector<std::string> out;
    for (const auto& r : page) out.push_back(r.run_id);
    return out;
}

fs::path folder(const WorkflowProfile& p) { return p.profile() / "workflow_history"; }

TEST(WorkflowHistory, RecordsAreCompactLinesReadNewestFirstPageByPage) {
    WorkflowProfile p;
    // Reading a profile that has no history yields an empty page and must not create the folder as
    // a side effect.
    EXPECT_TRUE(wf::read_history(p.profile(), 10, 0).empty());
    EXPECT_FALSE(fs::exists(folder(p)));

    for (const char* id : {"A", "B", "C"}) ASSERT_TRUE(wf::append_run_record(p.profile(), run(id)));
    // The expected text is the literal line for A joined to whatever the file holds after its
    // first newline, so this pins only the first record's bytes.
    EXPECT_EQ(p.bytes(folder(p) / "current.jsonl"),
              R"({"run_id":"A","at_unix_seconds":1700000000,"workflow_id":"w1","workflow_name":"Push","session_id":"s1",)"
              R"("session_title":null,"trigger":"finalized","status":"partial","steps":[{"label":"Send to Hook","status":"ok","duration_ms":12},)"
              R"({"label":"Run prompt: p","status":"error: vault is locked","duration_ms":0}]})"
              "\n" +
                  p.bytes(folder(p) / "current.jsonl").substr(p.bytes(folder(p) / "current.jsonl").find('\n') + 1));
    // The arguments are a page size, then how many of the newest records to skip. Over C, B, A a
    // size of 2 gives C and B, and skipping 2 leaves A.
    EXPECT_EQ(ids(wf::read_history(p.profile(), 2, 0)), (std::vector<std::string>{"C", "B"}));
    EXPECT_EQ(ids(wf::read_history(p.profile(), 2, 2)), std::vector<std::string>{"A"});
    EXPECT_EQ(ids(wf::read_history(p.profile(), 0, 0)), std::vector<std::string>{});
    EXPECT_EQ(wf::read_history(p.profile(), 1, 2).front(), run("A"));
}

TEST(WorkflowHistory, ATornLastLineIsClosedByTheNextAppendAndSkippedWhenRead) {
    WorkflowProfile p;
    ASSERT_TRUE(wf::append_run_record(p.profile(), run("A")));
    const fs::path current = folder(p) / "current.jsonl";
    const std::string whole = p.bytes(current);
    // Half a record with no newline stands for a write that was cut short.
    p.dir.write("workflow_history/current.jsonl", whole + R"({"run_id":"torn","at_unix_seconds":17)");
    ASSERT_TRUE(wf::append_run_record(p.profile(), run("B")));
    const std::string text = p.bytes(current);
    // Three newlines: the one after A, the one the append put after the torn text, and the one
    // after B. Without the second, B would be glued to the torn text and lost with it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_NE(text.find("\"at_unix_seconds\":17\n{\"run_id\":\"B\""), std::string::npos);
    EXPECT_EQ(ids(wf::read_history(p.profile(), 10, 0)), (std::vector<std::string>{"B", "A"}));
}

TEST(WorkflowHistory, FillingPastTheLimitRotatesAndKeepsTheFourNewestSegments) {
    WorkflowProfile p;
    // Four full segments already exist, so the next rotation has to drop 0001.
    for (int n = 1; n <= 4; ++n) {
        auto line = jsonrec::write_compact(run("seg" + std::to_string(n)));
        p.dir.write("workflow_history/000" + std::to_string(n) + ".jsonl", *line + "\n");
    }
    // Long names make few lines: append until current.jsonl turns into segment 0005.
    const std::string long_name(4000, 'n');
    // Each line is about 4,300 bytes, so some 96 appends pass 409,600 bytes. The bound of 200
    // stops the loop if rotation never happens.
    int appended = 0;
    while (!fs::exists(folder(p) / "0005.jsonl")) {
        ASSERT_TRUE(wf::append_run_record(p.profile(), run("r" + std::to_string(appended), long_name)));
        ASSERT_LT(++appended, 200);
    }
    EXPECT_GE(fs::file_size(folder(p) / "0005.jsonl"), 409'600u);
    // The overshoot is less than one line, so the append that crosses the limit also rotates, and
    // no current.jsonl is left behind.
    EXPECT_LT(fs::file_size(folder(p) / "0005.jsonl") - 409'600u, 4'400u);
    EXPECT_FALSE(fs::exists(folder(p) / "current.jsonl"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder(p))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0002.jsonl", "0003.jsonl", "0004.jsonl", "0005.jsonl"}));

    ASSERT_TRUE(wf::append_run_record(p.profile(), run("after")));
    const auto page = ids(wf::read_history(p.profile(), 3, 0));
    // The counter goes up after each append, so the last long record is r(appended - 1): after 96
    // appends, r95.
    EXPECT_EQ(page, (std::vector<std::string>{"after", "r" + std::to_string(appended - 1), "r" + std::to_string(appended - 2)}));
    // Skipping across the segments reaches the oldest kept one.
    EXPECT_EQ(ids(wf::read_history(p.profile(), 5, static_cast<std::size_t>(appended) + 1)),
              (std::vector<std::string>{"seg4", "seg3", "seg2"}));
}

}  // namespace
