// Flushes gathered by a batch: the writes and folder creations inside it flush nothing until flush(),
// which flushes each file and each folder they touched exactly once; a batch dropped unflushed
// flushes nothing, and outside any batch every write flushes its file and folder as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "syncsafe/seam.hpp"
#include "syncsafe/sync_batch.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using syncsafe::seam::Step;

using Flushes = std::map<std::pair<Step, fs::path>, int>;

// The file and folder flushes made while it lives; FAIL_FILE's flush fails with EIO.
class FlushLog {
public:
    explicit FlushLog(fs::path fail_file = {})
        : fail_(std::move(fail_file)), seam_([this](Step step, const fs::path& p) {
              if (step != Step::SyncDir && step != Step::SyncFile) return 0;
              std::lock_guard lock(mu_);
              ++count_[{step, p.lexically_normal()}];
              return step == Step::SyncFile && p == fail_ ? EIO : 0;
          }) {}
    Flushes take() {
        std::lock_guard lock(mu_);
        return std::exchange(count_, {});
    }

private:
    fs::path fail_;
    std::mutex mu_;
    Flushes count_;
    syncsafe::seam::Scoped seam_;
};

TEST(SyncBatch, EachTouchedFileAndFolderIsFlushedOnceAtTheFlushAndNotBefore) {
    testing_support::TempDir dir;
    const fs::path a = dir / "a", b = dir / "a/b/c";
    FlushLog flushes;
    {
        syncsafe::SyncBatch batch;
        ASSERT_TRUE(syncsafe::create_dir_all(b));
        ASSERT_TRUE(syncsafe::write_atomic(a / "one.json", "1"));
        ASSERT_TRUE(syncsafe::write_atomic(a / "two.json", "2"));
        ASSERT_TRUE(syncsafe::write_atomic(b / "three.json", "3"));
        // The same target again: its first write's flush stays pending beside the second's.
        ASSERT_TRUE(syncsafe::write_atomic(b / "three.json", "33"));
        EXPECT_TRUE(flushes.take().empty());
        ASSERT_TRUE(batch.flush());
        const Flushes once = {{{Step::SyncDir, dir.path()}, 1},
                              {{Step::SyncDir, a}, 1},
                              {{Step::SyncDir, a / "b"}, 1},
                              {{Step::SyncDir, b}, 1},
                              {{Step::SyncFile, a / "one.json.tmp"}, 1},
                              {{Step::SyncFile, a / "two.json.tmp"}, 1},
                              {{Step::SyncFile, b / "three.json.tmp"}, 2}};
        EXPECT_EQ(flushes.take(), once);
        EXPECT_EQ(*syncsafe::read(b / "three.json"), "33");
        // After the flush the batch defers nothing more.
        ASSERT_TRUE(syncsafe::write_atomic(b / "four.json", "4"));
        EXPECT_EQ(flushes.take(), (Flushes{{{Step::SyncFile, b / "four.json.tmp"}, 1}, {{Step::SyncDir, b}, 1}}));
    }
    {
        syncsafe::SyncBatch dropped;
        ASSERT_TRUE(syncsafe::write_atomic(a / "five.json", "5"));
    }
    EXPECT_TRUE(flushes.take().empty());
    ASSERT_TRUE(syncsafe::write_atomic(a / "six.json", "6"));
    EXPECT_EQ(flushes.take(), (Flushes{{{Step::SyncFile, a / "six.json.tmp"}, 1}, {{Step::SyncDir, a}, 1}}));
}

TEST(SyncBatch, AFailedFlushIsTheAnswerAndTheRestAreStillFlushed) {
    testing_support::TempDir dir;
    FlushLog flushes(dir / "two.json.tmp");
    syncsafe::SyncBatch batch;
    for (const char* name : {"one.json", "two.json", "three.json"}) ASSERT_TRUE(syncsafe::write_atomic(dir / name, "x"));
    auto flushed = batch.flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().os_code(), EIO);
    EXPECT_EQ(flushes.take(), (Flushes{{{Step::SyncDir, dir.path()}, 1},
                                       {{Step::SyncFile, dir / "one.json.tmp"}, 1},
                                       {{Step::SyncFile, dir / "two.json.tmp"}, 1},
                                       {{Step::SyncFile, dir / "three.json.tmp"}, 1}}));
}

// The writer locks its temporary file until the rename; the batch's own descriptor of it holds no
// lock, so the file (now the target) is not left locked until the flush.
TEST(SyncBatch, APendingFlushHoldsNoLockOfTheWriter) {
    testing_support::TempDir dir;
    syncsafe::SyncBatch batch;
    ASSERT_TRUE(syncsafe::write_atomic(dir / "one.json", "1"));
    const int fd = ::open((dir / "one.json").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    ::close(fd);
    EXPECT_TRUE(batch.flush());
}

}  // namespace
