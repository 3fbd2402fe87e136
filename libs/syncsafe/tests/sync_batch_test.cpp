// Folder flushes gathered by a batch: the writes and folder creations inside it flush nothing until
// flush(), which flushes each folder they touched exactly once; a batch dropped unflushed flushes
// nothing, and outside any batch every write flushes its folder as before.
#include <gtest/gtest.h>

#include <map>

#include "syncsafe/dir_sync_batch.hpp"
#include "syncsafe/seam.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using syncsafe::seam::Step;

// The folder flushes made while it lives, by folder.
class FolderFlushes {
public:
    FolderFlushes()
        : seam_([this](Step step, const fs::path& p) {
              if (step == Step::SyncDir) ++count_[p.lexically_normal()];
              return 0;
          }) {}
    std::map<fs::path, int> take() { return std::exchange(count_, {}); }

private:
    std::map<fs::path, int> count_;
    syncsafe::seam::Scoped seam_;
};

TEST(DirSyncBatch, EachTouchedFolderIsFlushedOnceAtTheFlushAndNotBefore) {
    testing_support::TempDir dir;
    const fs::path a = dir / "a", b = dir / "a/b/c";
    FolderFlushes flushes;
    {
        syncsafe::DirSyncBatch batch;
        ASSERT_TRUE(syncsafe::create_dir_all(b));
        ASSERT_TRUE(syncsafe::write_atomic(a / "one.json", "1"));
        ASSERT_TRUE(syncsafe::write_atomic(a / "two.json", "2"));
        ASSERT_TRUE(syncsafe::write_atomic(b / "three.json", "3"));
        EXPECT_TRUE(flushes.take().empty());
        ASSERT_TRUE(batch.flush());
        const std::map<fs::path, int> once = {{dir.path(), 1}, {a, 1}, {a / "b", 1}, {b, 1}};
        EXPECT_EQ(flushes.take(), once);
        // After the flush the batch defers nothing more.
        ASSERT_TRUE(syncsafe::write_atomic(b / "four.json", "4"));
        EXPECT_EQ(flushes.take(), (std::map<fs::path, int>{{b, 1}}));
    }
    {
        syncsafe::DirSyncBatch dropped;
        ASSERT_TRUE(syncsafe::write_atomic(a / "five.json", "5"));
    }
    EXPECT_TRUE(flushes.take().empty());
    ASSERT_TRUE(syncsafe::write_atomic(a / "six.json", "6"));
    EXPECT_EQ(flushes.take(), (std::map<fs::path, int>{{a, 1}}));
}

}  // namespace
