// Inputs that are not regular files: a FIFO without a writer would block a plain open for ever.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "recording/archive/compress.hpp"
#include "recording/import/import.hpp"
#include "testing/temp_dir.hpp"

namespace {

TEST(SpecialFiles, AFifoIsRefusedByTheImportAndTheArchiveDecoder) {
    testing_support::TempDir dir;
    const auto fifo = dir / "pipe.mp3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    auto imported = recording::import::decode_audio_file(fifo);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().message(), "io: not a regular file");

    auto decoded = recording::compress::decode_opus(fifo);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), "io error at " + fifo.string() + ": not a regular file");
}

}  // namespace
