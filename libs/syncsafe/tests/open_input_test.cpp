/*
 * Checks opening files for input, by plain path and relative to a folder's descriptor. Plain opens
 * must refuse a FIFO, a folder and a device without waiting. The Beneath fixture builds one tree
 * of real folders and links and runs its tests against two openers, which agree except on a link
 * that stays inside the root. Results are checked through the returned file or the error's
 * message.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "syncsafe/open_input.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

TEST(OpenRegular, RefusesWhatIsNotARegularFileWithoutBlocking) {
    testing_support::TempDir tmp;
    const fs::path fifo = tmp / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A blocking open of a FIFO without a writer would never return.
    for (const fs::path& p : {fifo, tmp.path(), fs::path("/dev/zero")}) {
        auto f = syncsafe::open_regular(p);
        ASSERT_FALSE(f) << p;
        EXPECT_EQ(f.error().message(), "not a regular file") << p;
    }
}

TEST(OpenRegular, OpensARegularFileInBlockingMode) {
    testing_support::TempDir tmp;
    auto f = syncsafe::open_regular(tmp.write("a.txt", "abc"));
    ASSERT_TRUE(f) << f.error().message();
    // The FIFO test needs an open that does not wait; the file handed back must still carry no
    // non-blocking flag.
    EXPECT_EQ(::fcntl(f->fd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(*f->read_to_end(), "abc");
    EXPECT_TRUE(syncsafe::open_regular(tmp / "missing").error().is(std::errc::no_such_file_or_directory));
}

using Opener = std::function<syncsafe::Result<syncsafe::File>(int, const fs::path&, int, mode_t)>;

struct Beneath : ::testing::TestWithParam<bool> {
    // root/ holds chunks/0001 (a real folder), chunks/0002 -> ../../outside (a link out),
    // chunks/0003 -> 0001 (a link that stays inside); outside/ sits beside root/.
    testing_support::TempDir tmp;
    fs::path root = tmp / "root";
    fs::path out = tmp / "outside";
    int root_fd = -1;
    // The test parameter picks the opener, true for open_beneath and false for the walk by
    // components, so each TEST_P body runs once with each.
    Opener open = GetParam() ? Opener(syncsafe::open_beneath) : Opener(syncsafe::detail::open_beneath_by_components);

    void SetUp() override {
        tmp.write("root/chunks/0001/mic.wav", "inside");
        tmp.write("outside/mic.wav", "secret");
        // A relative link is resolved from the folder that holds it: from root/chunks, two levels
        // up is the temporary folder, where outside/ lies.
        fs::create_directory_symlink("../../outside", root / "chunks/0002");
        fs::create_directory_symlink("0001", root / "chunks/0003");
        // O_PATH gives a descriptor that can serve as the starting point of an open but cannot
        // itself be read.
        root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(root_fd, 0);
    }
    void TearDown() override { ::close(root_fd); }
};

TEST_P(Beneath, ReadsInsideAndRefusesEveryWayOut) {
    auto in = open(root_fd, "chunks/0001/mic.wav", O_RDONLY, 0);
    ASSERT_TRUE(in) << in.error().message();
    EXPECT_EQ(*in->read_to_end(), "inside");
    const std::string absolute = (out / "mic.wav").string();
    for (const std::string& rel : {std::string("chunks/0002/mic.wav"), std::string("../outside/mic.wav"),
                                   std::string("chunks/../../outside/mic.wav"), absolute}) {
        auto f = open(root_fd, rel, O_RDONLY, 0);
        ASSERT_FALSE(f) << rel;
        EXPECT_EQ(f.error().message(), "path leads outside its folder") << rel;
    }
}

TEST_P(Beneath, CreatesNothingThroughALinkOut) {
    auto f = open(root_fd, "chunks/0002/mic_aec.wav", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_FALSE(f);
    EXPECT_FALSE(fs::exists(out / "mic_aec.wav"));
    // The same flags succeed in a real folder, so the refusal above comes from the link and not
    // from the flags.
    auto inside = open(root_fd, "chunks/0001/mic_aec.wav", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_TRUE(inside) << inside.error().message();
    EXPECT_TRUE(fs::exists(root / "chunks/0001/mic_aec.wav"));
}

TEST_P(Beneath, ALinkThatStaysInsideIsFollowedOnlyByOpenat2) {
    auto f = open(root_fd, "chunks/0003/mic.wav", O_RDONLY, 0);
    // The walk by components refuses chunks/0003 with the message for leaving the folder, although
    // the link leads to 0001 inside it.
    if (GetParam()) {
        ASSERT_TRUE(f) << f.error().message();
        EXPECT_EQ(*f->read_to_end(), "inside");
    } else {
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().message(), "path leads outside its folder");
    }
}

INSTANTIATE_TEST_SUITE_P(Openers, Beneath, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "by_components"; });

TEST(OpenRegularBeneath, RefusesAFifoInsideTheFolder) {
    testing_support::TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    const int dir = ::open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    auto f = syncsafe::open_regular_beneath(dir, "pipe");
    ::close(dir);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), "not a regular file");
}

}  // namespace
