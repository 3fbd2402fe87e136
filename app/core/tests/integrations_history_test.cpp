/*
 * Checks the integration history, a store of JSON lines made of a current file and older numbered
 * segments, through its append and its paged read. Each test works in its own temporary folder,
 * where the store doesn't exist until the first append or a file written by hand. The tests cover
 * pages that cross from the current file into a segment, damaged lines, and appends from several
 * threads while the store rotates.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app_core/commands/integrations/history.hpp"
#include "app_core/commands/jsonl_store/jsonl_store.hpp"
#include "records/history_lines.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace integrations = app_core::commands::integrations;
namespace jsonl_store = app_core::commands::jsonl_store;

// The status can be of any length, which the concurrency test uses to make long lines.
records::HistoryEntry entry(std::string session, std::string status = "ok") {
    return {1'760'000'000, std::move(session), "m", std::nullopt, "i", "Hook", "webhook", {"summary"}, std::move(status)};
}

std::vector<std::string> sessions_of(const std::vector<records::HistoryEntry>& page) {
    std::vector<std::string> out;
    for (const auto& e : page) out.push_back(e.session_id);
    return out;
}

struct IntegrationHistory : ::testing::Test {
    // Declared before app, which takes its path when it is built.
    testing_support::TempDir dir;
    app_core::state::AppState app{dir.path()};
    std::filesystem::path folder() const { return dir / integrations::HISTORY_FOLDER; }
    void append(const records::HistoryEntry& e) const { ASSERT_TRUE(integrations::append_history(app, e)); }
};

TEST_F(IntegrationHistory, PagesRunNewestFirstFromCurrentIntoTheNewestSegment) {
    for (int i = 1; i <= 5; ++i) append(entry("seg-" + std::to_string(i)));
    ASSERT_TRUE(jsonl_store::rotate(folder()));
    for (int i = 1; i <= 3; ++i) append(entry("cur-" + std::to_string(i)));
    // Newest first the entries are cur-3, cur-2, cur-1, seg-5, seg-4 and so on. Skipping 2 and
    // taking 4 starts at cur-1 and crosses into the segment.
    EXPECT_EQ(sessions_of(integrations::read_history(app, 4, 2)), (std::vector<std::string>{"cur-1", "seg-5", "seg-4", "seg-3"}));
    EXPECT_TRUE(integrations::read_history(app, 0, 0).empty());
    EXPECT_EQ(integrations::read_history(app, 10'000, 0).size(), 8u);
    EXPECT_TRUE(integrations::read_history(app, 3, 8).empty());
}

TEST_F(IntegrationHistory, ATornLastLineIsClosedAndBadLinesAreSkipped) {
    EXPECT_TRUE(integrations::read_history(app, 10, 0).empty());  // no folder at all
    std::filesystem::create_directories(folder());
    // The first line lacks required fields and the second is empty, so both are skipped. The third
    // is complete but has no line feed at its end: the append must add one first, or "new" would
    // be glued to "old" and both lost.
    ASSERT_TRUE(syncsafe::write(folder() / "current.jsonl",
                                "{\"session_id\":\"partial\"}\n\n"
                                R"({"at_unix_seconds":1,"session_id":"old","meeting_id":"","integration_id":"i","integration_name":"n","kind":"webhook","payloads_sent":[],"status":"ok"})"));
    append(entry("new"));
    const auto page = integrations::read_history(app, 10, 0);
    EXPECT_EQ(sessions_of(page), (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(page[1].meeting_title, std::nullopt);
}

// Appends that rotate the store from many threads at once leave every line whole.
TEST_F(IntegrationHistory, ConcurrentAppendsAcrossRotationsKeepEveryLineWhole) {
    const std::string big(3000, 'x');
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the threads run.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const auto line = entry(std::to_string(t), big);
            for (int i = 0; i < 40; ++i) EXPECT_TRUE(integrations::append_history(app, line));
        });
    for (auto& th : threads) th.join();
    std::size_t lines = 0;
    std::vector<std::filesystem::path> files{folder() / "current.jsonl"};
    for (const auto& s : jsonl_store::segment_numbers(folder())) files.push_back(s);
    for (const auto& f : files) {
        const auto text = syncsafe::read(f);
        ASSERT_TRUE(text);
        records::IntegrationHistoryWalk walk(*text);
        std::size_t good = 0;
        while (walk.next()) ++good;
        // The walk counts entries it could read. A line mixed from two threads would add a line
        // feed without a readable entry, and the two counts would differ.
        EXPECT_EQ(good, static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n'))) << f;
        lines += good;
    }
    // 320 lines of about 3.2 KB rotate at 400 KiB: nothing is pruned yet.
    EXPECT_EQ(lines, 320u);
}

}  // namespace
