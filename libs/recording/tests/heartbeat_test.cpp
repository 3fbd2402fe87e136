/*
 * Covers the heartbeat file, two lines holding the process id and a time in seconds.
 * write_heartbeat takes the time from the clock it is given and replaces the file through
 * heartbeat.tmp and a rename, so a failure leaves the earlier content. read_heartbeat applies the
 * same line rules as parse_heartbeat and adds the path to its errors, and heartbeat_is_live
 * decides from a stamp and the current time.
 */
#include "recording/recorder/heartbeat.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "session_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace recording::recorder;
using Step = syncsafe::seam::Step;

TEST(Heartbeat, WritesExactlyThePidAndTheTime) {
    testing_support::TempDir tmp;
    const auto path = tmp / "heartbeat";
    ASSERT_TRUE(write_heartbeat(path, [] { return std::int64_t{1'700'000'123}; }));
    EXPECT_EQ(testing_support::read_file(path), std::to_string(::getpid()) + "\n1700000123\n");
    EXPECT_FALSE(fs::exists(tmp / "heartbeat.tmp"));
    EXPECT_EQ(*read_heartbeat(path), (Heartbeat{static_cast<std::uint32_t>(::getpid()), 1'700'000'123}));

    // A negative time is written as 0, since the reader rejects a minus sign.
    ASSERT_TRUE(write_heartbeat(path, [] { return std::int64_t{-30}; }));
    EXPECT_EQ(testing_support::read_file(path), std::to_string(::getpid()) + "\n0\n");
}

TEST(Heartbeat, AFailedWriteLeavesThePreviousHeartbeat) {
    testing_support::TempDir tmp;
    const auto path = tmp.write("heartbeat", "7\n100\n");
    session_test::StoreSteps steps;
    // The hook returns the errno a step should fail with, and 0 lets it run. When the rename
    // fails, the new content is already in the temporary file, which then has to be removed.
    steps.fail = [](Step step, const fs::path&) { return step == Step::Rename ? EIO : 0; };
    auto got = write_heartbeat(path, [] { return std::int64_t{200}; });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "io error at " + path.string() + ": Input/output error");
    EXPECT_EQ(testing_support::read_file(path), "7\n100\n");
    EXPECT_FALSE(fs::exists(tmp / "heartbeat.tmp"));
}

// The routing watch and pause/resume write at the same time; every write must succeed.
TEST(Heartbeat, WritersOnSeveralThreadsAllSucceed) {
    testing_support::TempDir tmp;
    const auto path = tmp / "heartbeat";
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            // 800 writes share one path. With a common temporary name and no coordination, one
            // thread's rename could take away the file another is about to rename.
            for (int i = 0; i < 200; ++i)
                if (!write_heartbeat(path, [] { return std::int64_t{1'700'000'000}; })) ++failures;
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(read_heartbeat(path)->written_at, 1'700'000'000u);
    EXPECT_FALSE(fs::exists(tmp / "heartbeat.tmp"));
}

TEST(Heartbeat, ReaderAcceptsOnlyPlainDecimalLines) {
    using Want = std::expected<Heartbeat, std::string>;
    const Heartbeat ok{12, 1'700'000'000};
    const Want pid = std::unexpected(std::string("missing pid line"));
    const Want ts = std::unexpected(std::string("missing ts line"));
    // One leading plus, a carriage return before the newline, a missing final newline and extra
    // lines are accepted. The limits are those of unsigned 32 and 64 bits: 4294967295 passes,
    // 4294967296 counts as a missing pid. A lone carriage return does not end a line, so it spoils
    // the pid.
    const std::vector<std::pair<std::string, Want>> cases = {
        {"12\n1700000000\n", ok},
        {"+12\n1700000000\n", ok},
        {"12\r\n1700000000\r\n", ok},
        {"12\n1700000000", ok},
        {"12\n1700000000\nextra\n", ok},
        {"4294967295\n18446744073709551615\n", Heartbeat{4294967295u, 18446744073709551615u}},
        {"", pid},
        {"abc\n1700000000\n", pid},
        {"12 \n1700000000\n", pid},
        {" 12\n1700000000\n", pid},
        {"++12\n1700000000\n", pid},
        {"-1\n1700000000\n", pid},
        {"4294967296\n1700000000\n", pid},
        {"12\r1700000000\n", pid},
        {"12\n", ts},
        {"12", ts},
        {"12\n-5\n", ts},
        {"12\n+\n", ts},
        {"12\n18446744073709551616\n", ts},
    };
    for (const auto& [text, want] : cases) {
        auto got = parse_heartbeat(text);
        ASSERT_EQ(got.has_value(), want.has_value()) << text;
        if (want) EXPECT_EQ(*got, *want) << text;
        else EXPECT_EQ(got.error(), want.error()) << text;
    }
}

TEST(Heartbeat, ReadErrorsNameTheFile) {
    testing_support::TempDir tmp;
    const auto path = tmp.write("heartbeat", "12\n-5\n");
    auto bad = read_heartbeat(path);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "io error at " + path.string() + ": missing ts line");
    auto missing = read_heartbeat(tmp / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "io error at " + (tmp / "none").string() + ": No such file or directory");
}

TEST(Heartbeat, ASessionIsLiveWhileItsHeartbeatIsUnder900Seconds) {
    // An age of 899 seconds is live, and 900 is not.
    EXPECT_TRUE(heartbeat_is_live(1000, 1899));
    EXPECT_FALSE(heartbeat_is_live(1000, 1900));
    EXPECT_TRUE(heartbeat_is_live(5000, 1000));  // written "in the future": age 0
    // Converted to an unsigned time, -10 would be huge and make this stamp look stale.
    EXPECT_TRUE(heartbeat_is_live(0, -10));
}

}  // namespace
