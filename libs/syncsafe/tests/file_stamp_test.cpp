// The stamp's text is stored in files made ahead (the archive's segments, the echo-cancelled track),
// so its form must not drift.
#include "syncsafe/file_stamp.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>

#include "testing/temp_dir.hpp"

namespace {

TEST(FileStamp, TextIsDeviceInodeSizeAndTimeWithNineDigitsOfNanoseconds) {
    // The initialisers run in the reverse order of the text: time in nanoseconds, size, inode,
    // device. Seconds are rounded down so that the fraction is never negative: -1 ns is second -1
    // plus 999,999,999 ns, written "-1.999999999".
    const struct {
        syncsafe::FileStamp stamp;
        std::string text;
    } cases[] = {
        {{1'700'000'000'000'000'042, 44, 7, 2049}, "2049:7:44:1700000000.000000042"},
        {{0, 0, 0, 0}, "0:0:0:0.000000000"},
        {{-1, 1, 2, 3}, "3:2:1:-1.999999999"},
    };
    for (const auto& c : cases) EXPECT_EQ(syncsafe::stamp_text(c.stamp), c.text);
}

TEST(FileStamp, AnOpenRegularFileIsStampedAsItsPathAndAFolderIsNot) {
    testing_support::TempDir dir;
    // The unnamed stream is destroyed at the end of this statement, which flushes the four bytes
    // before the file is opened and stamped.
    std::ofstream(dir / "a.wav") << "RIFF";
    auto file = syncsafe::File(::open((dir / "a.wav").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(syncsafe::regular_stamp_of(file));
    EXPECT_EQ(syncsafe::regular_stamp_of(file), syncsafe::stamp_of(dir / "a.wav"));
    EXPECT_EQ(syncsafe::regular_stamp_of(file)->size, 4u);
    auto folder = syncsafe::File(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(syncsafe::regular_stamp_of(folder));
}

}  // namespace
