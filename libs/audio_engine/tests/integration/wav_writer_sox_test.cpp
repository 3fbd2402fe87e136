// An outside reader (sox) accepts a chunk file after every frame, while the writer still holds it open.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "audio_engine/wav_writer.hpp"
#include "support/audio_fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace {

// Runs `sox --i <flag> <file>` and returns its trimmed output, or "" when sox refused the file.
std::string sox_info(const char* flag, const std::filesystem::path& file) {
    const std::string cmd = std::string("sox --i ") + flag + " '" + file.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    if (::pclose(pipe) != 0) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

TEST(WavWriterSox, SoxReadsTheFileAfterEveryFrame) {
    testing_support::TempDir dir;
    const auto path = dir / "system.wav";
    audio_test::ManualClock clock;
    const std::uint64_t start = clock.now_ns;
    auto w = audio_engine::WavFrameWriter::create(path, 16000, clock.fn());
    ASSERT_TRUE(w);
    const auto frame = audio_test::filled_frame(-300);
    // The third frame comes after a 0.25 s capture gap, which is filled.
    const std::uint64_t positions[] = {0, 320, 640 + 4000, 960 + 4000};
    std::uint64_t expected = 0;
    for (std::uint64_t pos : positions) {
        ASSERT_TRUE(w->write_frame(frame, start + pos * audio_test::kNsPerSample));
        expected = pos + 320;
        EXPECT_EQ(sox_info("-s", path), std::to_string(expected));
        EXPECT_EQ(sox_info("-r", path), "16000");
        EXPECT_EQ(sox_info("-c", path), "1");
        EXPECT_EQ(sox_info("-b", path), "16");
    }
    ASSERT_TRUE(w->finalize());
    EXPECT_EQ(sox_info("-s", path), std::to_string(expected));
}
