/*
 * Exercises an append-only record history kept in a folder: records go as JSON lines to
 * current.jsonl, which becomes a numbered segment once an append brings it to the size threshold.
 * Rotation then prunes all but the four newest segments. Reading goes the other way, from the last
 * line of current.jsonl back through the segments from the highest number down, with skip and
 * limit counted in readable records. The tests lay out files by hand, run one store call and
 * compare names, bytes or record numbers; injected file errors show what survives a failed step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_core/commands/jsonl_store/jsonl_store.hpp"
#include "support/log_capture.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
namespace store = app_core::commands::jsonl_store;
using testing_support::read_file;

namespace {

struct Entry {
    std::uint32_t n = 0;
    std::string text;
    bool operator==(const Entry&) const = default;
};

}  // namespace

// An explicit specialization can't be declared inside the unnamed namespace, which is why that is
// closed above and opened again below. The order of `fields` is the key order in the written line.
template <>
struct jsonrec::Record<Entry> {
    static constexpr std::string_view name = "struct Entry";
    static constexpr auto fields = std::make_tuple(field("n", &Entry::n), field("text", &Entry::text));
};

namespace {

// {"n":N,"text":"..."} plus its line end takes exactly `bytes` bytes.
Entry entry_of_line_size(std::uint32_t n, std::size_t bytes) {
    // For a one-digit `n` the overhead is 16 + 1 + 1 = 18 bytes, so a 100,000-byte line carries
    // 99,982 letters. `bytes` must not be below the overhead, or the unsigned subtraction wraps.
    const std::size_t overhead = std::string(R"({"n":,"text":""})").size() + std::to_string(n).size() + 1;
    return {n, std::string(bytes - overhead, 'x')};
}

std::string line(std::uint32_t n) { return R"({"n":)" + std::to_string(n) + R"(,"text":"t"})" "\n"; }
std::string lines(std::uint32_t from, std::uint32_t to) {
    std::string s;
    for (auto n = from; n <= to; ++n) s += line(n);
    return s;
}

std::vector<std::uint32_t> numbers(const std::vector<Entry>& page) {
    std::vector<std::uint32_t> out;
    for (const auto& e : page) out.push_back(e.n);
    return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    // Directory iteration has no fixed order, hence the sort. It goes by text, so "10000.jsonl"
    // comes before "9999.jsonl".
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class JsonlStore : public ::testing::Test {
protected:
    testing_support::TempDir tmp;
    fs::path dir = tmp / "workflow_history";
    void put(const std::string& name, const std::string& content) { tmp.write("workflow_history/" + name, content); }
};

TEST_F(JsonlStore, FirstAppendCreatesTheFolderWithOneCompactLine) {
    ASSERT_TRUE(store::append(dir, Entry{7, "run"}));
    EXPECT_EQ(read_file(dir / "current.jsonl"), "{\"n\":7,\"text\":\"run\"}\n");
}

TEST_F(JsonlStore, RotatesWhenAnAppendReachesExactlyTheThreshold) {
    for (std::uint64_t target : {store::ROTATE_AT_BYTES - 1, store::ROTATE_AT_BYTES}) {
        SCOPED_TRACE(target);
        fs::remove_all(dir);
        put("current.jsonl", lines(1, 3));
        const auto before = fs::file_size(dir / "current.jsonl");
        // Three 19-byte lines make `before` 57, and the new line fills the file to exactly
        // `target`. One byte under the threshold stays in current.jsonl; at the threshold the file
        // is renamed and no new current.jsonl appears until the next append.
        ASSERT_TRUE(store::append(dir, entry_of_line_size(4, target - before)));
        if (target < store::ROTATE_AT_BYTES) {
            EXPECT_EQ(fs::file_size(dir / "current.jsonl"), target);
            EXPECT_EQ(names_in(dir), std::vector<std::string>{"current.jsonl"});
        } else {
            EXPECT_EQ(names_in(dir), std::vector<std::string>{"0001.jsonl"});
            EXPECT_EQ(fs::file_size(dir / "0001.jsonl"), target);
        }
    }
}

TEST_F(JsonlStore, RotationKeepsTheFourNewestSegments) {
    // Segments 3 to 7 exist and current.jsonl becomes 8, one above the highest. Of these six, 3
    // and 4 are pruned.
    for (int n = 3; n <= 7; ++n) put(fs::path(store::segment_path("", n)).string(), line(n));
    put("current.jsonl", line(8));
    ASSERT_TRUE(store::rotate(dir));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"0005.jsonl", "0006.jsonl", "0007.jsonl", "0008.jsonl"}));
    EXPECT_EQ(read_file(dir / "0008.jsonl"), line(8));
}

TEST_F(JsonlStore, NumberingGoesPast9999AndStaysNewestFirst) {
    put("9999.jsonl", line(1));
    put("current.jsonl", line(2));
    ASSERT_TRUE(store::rotate(dir));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"10000.jsonl", "9999.jsonl"}));
    EXPECT_EQ(store::segment_numbers(dir), (std::vector<fs::path>{dir / "10000.jsonl", dir / "9999.jsonl"}));
    EXPECT_EQ(numbers(store::read_page<Entry>(dir, 10, 0)), (std::vector<std::uint32_t>{2, 1}));
}

TEST_F(JsonlStore, SegmentNamesAreNumbersWithOptionalPlusAndLeadingZeros) {
    // Only the first two names count as segments. The returned paths are rebuilt from the numbers
    // with four digits, so "+3.jsonl" is listed as 0003.jsonl.
    for (const char* name : {"0002.jsonl", "+3.jsonl", "current.jsonl", "x1.jsonl", "4.json", "-5.jsonl", "99999999999.jsonl"})
        put(name, "");
    EXPECT_EQ(store::segment_numbers(dir), (std::vector<fs::path>{dir / "0003.jsonl", dir / "0002.jsonl"}));
    EXPECT_TRUE(store::segment_numbers(tmp / "missing").empty());
}

TEST_F(JsonlStore, RotationWithoutARegularCurrentFileDoesNothing) {
    ASSERT_TRUE(store::rotate(dir));  // no folder at all
    fs::create_directories(dir / "current.jsonl");
    ASSERT_TRUE(store::rotate(dir));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"current.jsonl"});
}

TEST_F(JsonlStore, APruningFailureIsLoggedAndTheRotationSucceeds) {
    for (int n = 1; n <= 5; ++n) put(fs::path(store::segment_path("", n)).string(), line(n));
    put("current.jsonl", line(6));
    app_core_test::LogCapture log;
    // A non-zero errno from the hook makes that step fail, and 0 lets it run. After the rotation
    // 0001 and 0002 are both surplus; only the removal of 0002 fails.
    syncsafe::seam::Scoped fault([&](syncsafe::seam::Step step, const fs::path& p) {
        return step == syncsafe::seam::Step::RemoveFile && p.filename() == "0002.jsonl" ? EIO : 0;
    });
    ASSERT_TRUE(store::rotate(dir));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"0002.jsonl", "0003.jsonl", "0004.jsonl", "0005.jsonl", "0006.jsonl"}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "WARN app_core::commands::jsonl_store jsonl store: pruning " + (dir / "0002.jsonl").string() +
                                " failed: " + std::strerror(EIO));
}

TEST_F(JsonlStore, AFailedRotationIsReportedAfterTheRecordIsWritten) {
    put("current.jsonl", lines(1, 1));
    syncsafe::seam::Scoped fault([](syncsafe::seam::Step step, const fs::path&) { return step == syncsafe::seam::Step::Rename ? EIO : 0; });
    // This record reaches the threshold by itself, so the append tries to rotate. An error from
    // `append` therefore doesn't mean that the record is missing: a caller that retried here would
    // store it twice.
    auto r = store::append(dir, entry_of_line_size(2, store::ROTATE_AT_BYTES));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), app_core::error::ErrorKind::Io);
    EXPECT_EQ(numbers(store::read_page<Entry>(dir, 5, 0)), (std::vector<std::uint32_t>{2, 1}));
}

TEST_F(JsonlStore, ATornLastLineIsEndedBeforeTheNextRecord) {
    put("current.jsonl", line(1) + R"({"n":2,"te)");
    ASSERT_TRUE(store::append(dir, Entry{3, "t"}));
    EXPECT_EQ(read_file(dir / "current.jsonl"), line(1) + R"({"n":2,"te)" "\n" + line(3));
    EXPECT_EQ(numbers(store::read_page<Entry>(dir, 10, 0)), (std::vector<std::uint32_t>{3, 1}));
}

TEST_F(JsonlStore, PagesRunNewestFirstAcrossFilesWithSkipAndLimit) {
    put("current.jsonl", lines(6, 9));  // 9 is the newest record
    put("0001.jsonl", lines(1, 5));
    struct Case {
        std::size_t limit, skip;
        std::vector<std::uint32_t> expected;
    };
    // With skip 3 and limit 2, records 9, 8 and 7 are passed over and 6 and 5 returned, across the
    // file boundary. In the last row skip + limit would wrap round to 1, so the two can't simply
    // be added.
    const Case cases[] = {
        {2, 3, {6, 5}},  // the oldest line of current.jsonl, then the last line of the segment
        {3, 0, {9, 8, 7}},
        {100, 0, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {4, 7, {2, 1}},
        {5, 9, {}},
        {0, 0, {}},
        {2, SIZE_MAX, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << " skip " << c.skip);
        EXPECT_EQ(numbers(store::read_page<Entry>(dir, c.limit, c.skip)), c.expected);
    }
}

TEST_F(JsonlStore, ReadingSkipsUndecodableLinesAndUnreadableFiles) {
    // Blank lines, non-JSON and objects without the expected fields are passed over, while spaces
    // and a carriage return around a valid record do no harm.
    put("current.jsonl", line(4) + "\n" + "not json\n" + R"({"other":1})" "\r\n" + "  " + line(5).substr(0, line(5).size() - 1) + "  \r\n");
    put("0002.jsonl", "\xff\xfe" + line(3));  // not UTF-8: that line is skipped
    put("0001.jsonl", lines(1, 2).substr(0, lines(1, 2).size() - 1));  // last line without its line end
    EXPECT_EQ(numbers(store::read_page<Entry>(dir, 10, 0)), (std::vector<std::uint32_t>{5, 4, 2, 1}));
    EXPECT_TRUE(store::read_page<Entry>(tmp / "missing", 10, 0).empty());
}

TEST_F(JsonlStore, ATornLineHidesOnlyItselfAndLaterAppendsAreSeen) {
    const std::string cut_in_a_character = R"({"n":2,"text":"caf)" "\xc3";  // the "é" lost its second byte
    // Dropping four bytes removes the final letter, quote, brace and line end, which leaves valid
    // UTF-8 but incomplete JSON.
    const std::string cut_four_short = line(3).substr(0, line(3).size() - 4);
    for (const auto& torn : {cut_in_a_character, cut_four_short}) {
        SCOPED_TRACE(torn);
        fs::remove_all(dir);
        put("current.jsonl", line(1) + torn);
        put("0001.jsonl", "\xe2\x82" "\n" + line(0));  // a bad line inside a segment
        ASSERT_TRUE(store::append(dir, Entry{4, "t"}));
        EXPECT_EQ(numbers(store::read_page<Entry>(dir, 10, 0)), (std::vector<std::uint32_t>{4, 1, 0}));
        // The torn line lies between 4 and 1 and must not use up the skip.
        EXPECT_EQ(numbers(store::read_page<Entry>(dir, 1, 1)), (std::vector<std::uint32_t>{1}));
    }
}

TEST_F(JsonlStore, AHistoryStaysBoundedOverManyRotations) {
    const Entry big = entry_of_line_size(1, 100'000);
    // Five records fill a segment, so 32 appends give six rotations and two records left over.
    // Segments 1 and 2 are pruned, which leaves 4 × 5 + 2 = 22 records.
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(store::append(dir, big));
    const auto names = names_in(dir);
    EXPECT_EQ(names, (std::vector<std::string>{"0003.jsonl", "0004.jsonl", "0005.jsonl", "0006.jsonl", "current.jsonl"}));
    EXPECT_EQ(store::read_page<Entry>(dir, 100, 0).size(), 4u * 5u + 2u);
}

}  // namespace
