/*
 * Builds small WAV files byte by byte, writes them to a temporary folder and checks what
 * wav::read_facts reports. The string helpers nest: a fmt body goes into a chunk, and chunks go
 * into a RIFF wrapper that computes its own size. Tests for stale or damaged headers put the bytes
 * together by hand where the helpers would state correct sizes.
 */
#include "wav/facts.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.hpp"

namespace {

// Lowest byte first, so 16 becomes 10 00 00 00 in hex.
std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}
// States the body's length but adds no pad byte; a test with an odd body must append one itself if
// another chunk follows.
std::string chunk(const std::string& id, const std::string& body) { return id + le32(static_cast<std::uint32_t>(body.size())) + body; }
// 16-bit PCM fmt body for the given channels and rate.
std::string fmt_body(std::uint16_t channels, std::uint32_t rate) {
    std::string b;
    b += std::string("\x01\x00", 2);
    // The channel count and the block align below each fill only a low byte, so this suits small
    // channel counts.
    b += std::string{static_cast<char>(channels), 0};
    b += le32(rate) + le32(rate * channels * 2);
    b += std::string{static_cast<char>(channels * 2), 0, 16, 0};
    return b;
}
// The stated size covers the 4 bytes of the WAVE tag and the chunks, not the first 8 bytes of the
// file.
std::string riff(const std::string& body) { return "RIFF" + le32(static_cast<std::uint32_t>(4 + body.size())) + "WAVE" + body; }

}  // namespace

TEST(WavFacts, WalksPastOtherChunksIncludingOddPadding) {
    testing_support::TempDir dir;
    const auto p = dir.write("a.wav", riff(chunk("fmt ", fmt_body(2, 48000)) + chunk("LIST", "abc") + std::string(1, '\0') +
                                           chunk("data", std::string(8, '\x7f'))));
    auto info = wav::read_facts(p);
    ASSERT_TRUE(info) << info.error().text;
    EXPECT_EQ(info->channels, 2);
    EXPECT_EQ(info->sample_rate, 48000u);
    // 12 for the preamble, 8 + 16 for fmt, 8 + 3 + 1 pad for LIST and 8 for the data header make
    // 56. Without the pad step the walk would miss the data chunk.
    EXPECT_EQ(info->data_offset, 12u + 24 + 12 + 8);
    EXPECT_EQ(info->data_bytes, 8u);
    // 8 data bytes at 4 per stereo frame.
    EXPECT_EQ(info->frames(), 2u);
    EXPECT_TRUE(info->sizes_match_file());
}

TEST(WavFacts, ReportsStaleSizesWithoutFailing) {
    testing_support::TempDir dir;
    // A header written with zero sizes and never patched, as a writer killed before its first sync leaves it.
    std::string body = chunk("fmt ", fmt_body(1, 16000)) + "data" + le32(0) + std::string(640, '\0');
    const auto p = dir.write("b.wav", "RIFF" + le32(0) + "WAVE" + body);
    auto info = wav::read_facts(p);
    ASSERT_TRUE(info);
    // The header's zero is reported as it stands although 640 bytes follow; only sizes_match_file
    // shows the difference.
    EXPECT_EQ(info->data_bytes, 0u);
    EXPECT_FALSE(info->sizes_match_file());
}

TEST(WavFacts, RefusesMalformedFiles) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "not a RIFF/WAVE file"},
        {"RIFX" + le32(4) + "WAVE", "not a RIFF/WAVE file"},
        {riff(chunk("data", "")), "data chunk before the fmt chunk"},
        {riff(chunk("fmt ", "short")), "fmt chunk shorter than 16 bytes"},
        {riff(chunk("fmt ", fmt_body(1, 16000))), "no data chunk"},
        {riff(chunk("LIST", "x")), "no fmt chunk"},
        // A chunk size pointing far past the end of the file.
        {riff("JUNK" + le32(0xFFFFFFF0u) + "zz"), "no fmt chunk"},
    };
    testing_support::TempDir dir;
    for (const auto& [bytes, message] : cases) {
        auto info = wav::read_facts(dir.write("bad.wav", bytes));
        ASSERT_FALSE(info) << message;
        EXPECT_EQ(info.error().kind, wav::FactsError::Kind::Malformed);
        // The exact text is compared, so rewording a message in the reader means changing this
        // table.
        EXPECT_EQ(info.error().text, message);
    }
    auto missing = wav::read_facts(dir / "missing.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, wav::FactsError::Kind::Io);
    EXPECT_EQ(missing.error().os_code, ENOENT);
}

// Opening a FIFO for reading normally blocks until a writer appears, so a regression here would
// show as a hanging test and not as a failed check.
TEST(WavFacts, RefusesAFifoInsteadOfWaitingForAWriter) {
    testing_support::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    auto info = wav::read_facts(dir / "pipe.wav");
    ASSERT_FALSE(info);
    EXPECT_NE(info.error().text.find("not a regular file"), std::string::npos) << info.error().text;
}
