/*
 * Checks the store's reads, writes, folder calls and retries on real files in temporary folders. A
 * FaultScript hooks into the store's seam: it is told of each try with its step and path, answers
 * 0 to let it go on or an errno to fail it, and records the waits without sleeping. Tests create
 * their starting files, build the script, make the call and then compare tries, waits and log
 * lines with what they expect. The log sink and level belong to the whole process, so the script
 * sets them when built and resets them when destroyed.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "syncsafe/seam.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"
#include "text/utf8.hpp"

namespace fs = std::filesystem;
using syncsafe::seam::Step;
using testing_support::read_file;

namespace {

struct Try {
    Step step;
    fs::path path;
};

// Records every try and every wait; fails the first `count` tries of one step with `err`.
struct FaultScript {
    Step failing = Step::Write;
    int err = 0;
    // Goes down with each failure given out; at zero the tries go through to the real file system.
    // A count of 100 outlasts the eight tries a call makes at most.
    int count = 0;
    std::vector<Try> tries;
    std::vector<std::uint64_t> waits;
    std::vector<std::string> logs;
    logging::Sink prev_sink;
    // Declared last so that the lists its callbacks fill are built before it and destroyed after
    // it. The callbacks hold `this`, so a script must stay where it was built.
    syncsafe::seam::Scoped seam{[this](Step s, const fs::path& p) {
                                    // Recorded before the fault is decided, so failed tries are
                                    // counted as well.
                                    tries.push_back({s, p});
                                    if (s == failing && count > 0) {
                                        --count;
                                        return err;
                                    }
                                    return 0;
                                },
                                [this](std::uint64_t ms) { waits.push_back(ms); }};

    // The line about a success after retries is logged at debug level, so the level is lowered for
    // it to reach the sink.
    FaultScript(Step step = Step::Write, int e = 0, int n = 0) : failing(step), err(e), count(n) {
        logging::set_max_level(logging::Level::Debug);
        prev_sink = logging::set_sink([this](logging::Level l, std::string_view t, std::string_view m) {
            logs.push_back(fmt::format("{} {} {}", logging::level_name(l), t, m));
        });
    }
    ~FaultScript() {
        // The sink installed by the constructor holds `this` and must not outlive the script.
        logging::set_sink(prev_sink);
        logging::set_max_level(logging::Level::Info);
    }
    int tries_of(Step s) const {
        return static_cast<int>(std::count_if(tries.begin(), tries.end(), [&](const Try& t) { return t.step == s; }));
    }
    std::uint64_t waited() const { return std::accumulate(waits.begin(), waits.end(), std::uint64_t{0}); }
};

struct ScheduleCase {
    const char* name;
    int err;
    // How many tries fail before one is let through. When the call succeeds in the end, `tries` is
    // this number plus one.
    int failures;
    bool ok;
    int tries;
    // Waits lie between tries, so there is one fewer than `tries`: three tries wait 20 and 50 ms.
    std::vector<std::uint64_t> waits;
    std::vector<std::string> logs;
};

class RetrySchedule : public ::testing::TestWithParam<ScheduleCase> {};

}  // namespace

TEST_P(RetrySchedule, WriteTriesWaitsAndLogsAsScheduled) {
    const auto& c = GetParam();
    testing_support::TempDir dir;
    FaultScript script(Step::Write, c.err, c.failures);
    auto r = syncsafe::write(dir / "a.txt", "x");
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
        EXPECT_EQ(r.error().os_code(), c.err);
    }
    EXPECT_EQ(script.tries_of(Step::Write), c.tries);
    EXPECT_EQ(script.waits, c.waits);
    EXPECT_EQ(script.logs, c.logs);
}

// The two final errors are scripted to fail only once, so a second try would succeed; a failed
// result after one try shows that none was made.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetrySchedule,
    ::testing::Values(
        // A file busy for ~50 ms: tries at 0 and 20 ms fail, the one at 70 ms succeeds.
        ScheduleCase{"busy_twice", EBUSY, 2, true, 3, {20, 50}, {"DEBUG syncsafe syncsafe: succeeded after 2 retries"}},
        ScheduleCase{"denied_once", EACCES, 1, true, 2, {20}, {"DEBUG syncsafe syncsafe: succeeded after 1 retry"}},
        ScheduleCase{"perm_thrice", EPERM, 3, true, 4, {20, 50, 100}, {"DEBUG syncsafe syncsafe: succeeded after 3 retries"}},
        ScheduleCase{"interrupted", EINTR, 1, true, 2, {20}, {"DEBUG syncsafe syncsafe: succeeded after 1 retry"}},
        // Stays locked: eight tries over 3,920 ms, the eighth error returned, nothing logged.
        ScheduleCase{"locked_forever", EBUSY, 100, false, 8, {20, 50, 100, 250, 500, 1000, 2000}, {}},
        ScheduleCase{"io_error_is_final", EIO, 1, false, 1, {}, {}},
        ScheduleCase{"disk_full_is_final", ENOSPC, 1, false, 1, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Retry, PersistentFailureWaitsTheWholeTable) {
    // This script fails nothing and only records the waits; the failures come from the function
    // passed to retry.
    FaultScript script;
    int tries = 0;
    auto r = syncsafe::retry([&]() -> syncsafe::Result<int> {
        ++tries;
        // The eighth try fails with another code than the first seven, so the check below can tell
        // the last error from an earlier one.
        return std::unexpected(syncsafe::Error::from_errno(tries == 8 ? EPERM : EACCES));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(tries, 8);
    EXPECT_EQ(script.waited(), 3920u);
    EXPECT_EQ(r.error().os_code(), EPERM) << "the last try's error is returned";
}

TEST(Retry, MissingFileIsOneTryWithoutWaitOrLog) {
    testing_support::TempDir dir;
    FaultScript script;
    auto r = syncsafe::read(dir / "missing.json");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(std::errc::no_such_file_or_directory));
    EXPECT_EQ(script.tries_of(Step::Read), 1);
    EXPECT_TRUE(script.waits.empty());
    EXPECT_TRUE(script.logs.empty());
}

TEST(Transient, OnlyPermissionInterruptAndBusyCodes) {
    for (int e : {EACCES, EPERM, EINTR, EBUSY}) EXPECT_TRUE(syncsafe::is_transient(syncsafe::Error::from_errno(e))) << e;
    // EAGAIN counts as final although its name suggests trying again.
    for (int e : {ENOENT, EEXIST, EIO, EPIPE, EDOM, ENOSPC, EAGAIN})
        EXPECT_FALSE(syncsafe::is_transient(syncsafe::Error::from_errno(e))) << e;
    EXPECT_FALSE(syncsafe::is_transient(syncsafe::Error::invalid_data("x")));
}

TEST(WriteAtomic, WritesTempBesideTargetFlushesAndRenames) {
    testing_support::TempDir dir;
    auto target = dir / "settings.json";
    dir.write("settings.json", "old");
    FaultScript script;
    ASSERT_TRUE(syncsafe::write_atomic(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
    // The data reaches the disk before the rename, and the rename before we report success.
    std::vector<Step> steps;
    for (const auto& t : script.tries) steps.push_back(t.step);
    // The whole list is compared, so a repeated or additional step fails the test as surely as a
    // wrong order.
    EXPECT_EQ(steps, (std::vector<Step>{Step::Write, Step::SyncFile, Step::Rename, Step::SyncDir}));
    EXPECT_EQ(script.tries[0].path, dir / "settings.json.tmp");
    // The folder flushed is the one that holds the target, since that is where the rename changed
    // an entry.
    EXPECT_EQ(script.tries[3].path, dir.path());
}

TEST(WriteAtomic, FailedRenameKeepsOldContentAndRemovesTemp) {
    testing_support::TempDir dir;
    auto target = dir / "settings.json";
    dir.write("settings.json", "old");
    FaultScript script(Step::Rename, EBUSY, 100);
    auto r = syncsafe::write_atomic(target, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code(), EBUSY);
    EXPECT_EQ(script.tries_of(Step::Rename), 8);
    // Only the rename is repeated; the temporary file is written once and kept until the last try
    // has failed.
    EXPECT_EQ(script.tries_of(Step::Write), 1);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

TEST(WriteAtomic, FailedWriteLeavesTargetAndNoTemp) {
    testing_support::TempDir dir;
    auto target = dir / "manifest.json";
    dir.write("manifest.json", "old");
    // The fault comes at the flush, when the temporary file already exists and has to be removed.
    // EIO is not transient, so this one failure ends the call before any rename.
    FaultScript script(Step::SyncFile, EIO, 1);
    ASSERT_FALSE(syncsafe::write_atomic(target, "new"));
    EXPECT_EQ(read_file(target), "old");
    EXPECT_FALSE(fs::exists(dir / "manifest.json.tmp"));
    EXPECT_EQ(script.tries_of(Step::Rename), 0);
}

TEST(WriteAtomic, StaleTempFromAStoppedProcessIsReused) {
    testing_support::TempDir dir;
    // If the old temporary file were opened without being emptied, its tail would follow the two
    // new bytes into the target.
    dir.write("a.json.tmp", "leftover from a crash, longer than the new content");
    ASSERT_TRUE(syncsafe::write_atomic(dir / "a.json", "{}"));
    EXPECT_EQ(read_file(dir / "a.json"), "{}");
    EXPECT_FALSE(fs::exists(dir / "a.json.tmp"));
}

TEST(ReadToString, InvalidUtf8IsFinalInvalidData) {
    testing_support::TempDir dir;
    // Three bytes of plain text, then two that can occur nowhere in UTF-8.
    auto p = dir.write("bad.txt", std::string("ok \xff\xfe", 5));
    FaultScript script;
    auto r = syncsafe::read_to_string(p);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(syncsafe::Errc::invalid_data));
    EXPECT_EQ(r.error().message(), "stream did not contain valid UTF-8");
    EXPECT_EQ(script.tries_of(Step::Read), 1);
    auto good = syncsafe::read_to_string(dir.write("good.txt", "Büro"));
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, "Büro");
}

// A FIFO, a folder or a device where a profile or session file belongs is refused at once by every
// reader of the store, one try each: a blocking open of a FIFO without a writer never returns.
TEST(Read, OnlyRegularFilesAreReadAndNothingWaits) {
    testing_support::TempDir dir;
    const fs::path fifo = dir / "manifest.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& p : {fifo, dir.path(), fs::path("/dev/zero")}) {
        SCOPED_TRACE(p);
        // A new script for each path starts the counts below from zero.
        FaultScript script;
        auto bytes = syncsafe::read(p);
        auto text = syncsafe::read_to_string(p);
        auto file = syncsafe::open(p);
        for (const auto* error : {&bytes.error(), &text.error(), &file.error()}) {
            EXPECT_TRUE(error->is(syncsafe::Errc::invalid_data));
            EXPECT_EQ(error->message(), "not a regular file");
        }
        // read and read_to_string both count as a Read step, one try each, while open has a step
        // of its own.
        EXPECT_EQ(script.tries_of(Step::Read), 2);
        EXPECT_EQ(script.tries_of(Step::Open), 1);
    }
    EXPECT_EQ(*syncsafe::read(dir.write("a.json", "{}")), "{}");
}

TEST(Read, EveryByteComesBackWhateverTheSizeAndWhenTheSizeIsNotGiven) {
    testing_support::TempDir dir;
    // The sizes lie on both sides of 65,536 and reach well beyond it, to catch a read that stops
    // or repeats at a block's edge.
    for (const std::size_t size : {0, 1, 65535, 65536, 65537, 300000}) {
        std::string text(size, '\0');
        // The letters repeat every 26 bytes, and 65,536 leaves a remainder of 16, so a lost or
        // doubled block of that size would shift the letters after it as well as change the
        // length.
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
        EXPECT_EQ(*syncsafe::read(dir.write("f.bin", text)), text) << size;
    }
    // The system gives this file's size as zero; it is read to its end all the same.
    const auto status = syncsafe::read("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("\nPid:"), std::string::npos);
}

TEST(Directories, CreateIsIdempotentAndRemoveNeedsAFolder) {
    testing_support::TempDir dir;
    auto deep = dir / "a/b/c";
    FaultScript script;
    ASSERT_TRUE(syncsafe::create_dir_all(deep));
    ASSERT_TRUE(syncsafe::create_dir_all(deep));
    // One try per call: the second finds the folders in place and succeeds without a retry.
    EXPECT_EQ(script.tries_of(Step::CreateDirAll), 2);
    EXPECT_TRUE(fs::is_directory(deep));

    dir.write("a/b/c/f.txt", "x");
    ASSERT_TRUE(syncsafe::remove_dir_all(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    auto missing = syncsafe::remove_dir_all(dir / "a");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
    // A regular file stands where the parent folder would have to be, so nothing can be created
    // beneath it.
    EXPECT_FALSE(syncsafe::create_dir_all(dir.write("file", "x") / "sub"));
}

TEST(Directories, CreateOneRefusesWhatExistsAndRetriesTransientFailures) {
    testing_support::TempDir dir;
    // Both failures are used up by the first call, so the errors further down come from the file
    // system itself.
    FaultScript script(Step::CreateDir, EBUSY, 2);
    ASSERT_TRUE(syncsafe::create_dir(dir / "one"));
    EXPECT_EQ(script.tries_of(Step::CreateDir), 3);
    EXPECT_TRUE(fs::is_directory(dir / "one"));
    for (const fs::path& taken : {dir / "one", dir.write("file", "x"), dir / "link"}) {
        // The link leads to an existing folder, yet the name itself is taken, so create_dir
        // refuses it like the others.
        if (taken.filename() == "link") fs::create_directory_symlink(dir / "one", taken);
        auto again = syncsafe::create_dir(taken);
        ASSERT_FALSE(again) << taken;
        EXPECT_EQ(again.error().message(), "File exists");
    }
    // Unlike create_dir_all, this call does not make the missing parent.
    EXPECT_TRUE(syncsafe::create_dir(dir / "missing/child").error().is(std::errc::no_such_file_or_directory));
}

TEST(Files, OpenAppendCreatesThenAppends) {
    testing_support::TempDir dir;
    auto p = dir / "log.txt";
    {
        auto f = syncsafe::open_append(p);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write_all("one\n"));
    }
    {
        auto f = syncsafe::open_append(p);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write_all("two\n"));
    }
    EXPECT_EQ(read_file(p), "one\ntwo\n");
    {
        // Creating over an existing file empties it at once, even when nothing is written
        // afterwards.
        auto f = syncsafe::create(p);
        ASSERT_TRUE(f);
    }
    EXPECT_EQ(read_file(p), "");
    auto r = syncsafe::open(p);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->write_all("x")) << "open is read only";
}

TEST(Files, PiecesAreWrittenInOrderOverWhatWasThereAndRetriedWhole) {
    testing_support::TempDir dir;
    const auto p = dir.write("cache.json", "an older and much longer content");
    // The first try fails and the second must start again from the first piece; carrying on from a
    // later one would leave the start out.
    FaultScript script(Step::Write, EBUSY, 1);
    const std::string big(100'000, 'b');
    const std::string_view pieces[] = {"{\"a\":\"", "", big, "\"}"};
    ASSERT_TRUE(syncsafe::write(p, pieces));
    EXPECT_EQ(read_file(p), "{\"a\":\"" + big + "\"}");
    EXPECT_EQ(script.tries_of(Step::Write), 2);
}

TEST(Files, RenameReplacesAndRemoveFileDeletes) {
    testing_support::TempDir dir;
    auto a = dir.write("a", "A");
    auto b = dir.write("b", "B");
    ASSERT_TRUE(syncsafe::rename(a, b));
    EXPECT_EQ(read_file(b), "A");
    EXPECT_FALSE(fs::exists(a));
    ASSERT_TRUE(syncsafe::remove_file(b));
    // Removing a name that is already gone is an error the caller sees, not a silent success.
    EXPECT_TRUE(syncsafe::remove_file(b).error().is(std::errc::no_such_file_or_directory));
}

TEST(WriteAtomic, AFailedFolderFlushAfterTheRenameIsAWarningNotAFailure) {
    testing_support::TempDir dir;
    auto target = dir / "settings.json";
    dir.write("settings.json", "old");
    // EIO is final, so one try is made although a hundred failures are scripted.
    FaultScript script(Step::SyncDir, EIO, 100);
    auto r = syncsafe::write_atomic(target, "new");
    // By now the rename has put the new content in place; an error would tell the caller that the
    // old content is still there.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(script.tries_of(Step::SyncDir), 1);
    EXPECT_EQ(script.logs, std::vector<std::string>{"WARN syncsafe syncsafe: " + target.string() +
                                                    " written, but flushing its folder failed: " + std::strerror(EIO)});
}

TEST(Directories, EachNewFolderIsFlushedIntoItsParent) {
    testing_support::TempDir dir;
    // Made directly through the standard library, so it is not among the script's tries and counts
    // as already there.
    fs::create_directories(dir / "profile");
    FaultScript script;
    ASSERT_TRUE(syncsafe::create_dir_all(dir / "profile/sessions/s1/chunks"));
    std::vector<fs::path> synced;
    for (const auto& t : script.tries)
        if (t.step == Step::SyncDir) synced.push_back(t.path);
    // Three folders are new, and for each its parent is flushed, from the top down: sessions into
    // profile, s1 into sessions, chunks into s1. The temporary folder is not flushed because
    // profile existed before.
    EXPECT_EQ(synced, (std::vector<fs::path>{dir / "profile", dir / "profile/sessions", dir / "profile/sessions/s1"}));

    // Forgets the first call's flushes so that the count below covers only the second.
    script.tries.clear();
    ASSERT_TRUE(syncsafe::create_dir_all(dir / "profile/sessions/s1/chunks"));
    EXPECT_EQ(script.tries_of(Step::SyncDir), 0) << "nothing new, nothing to flush";

}
