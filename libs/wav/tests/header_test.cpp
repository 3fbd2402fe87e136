/*
 * Checks the WAV header builder against bytes spelled out by hand, then checks that a complete
 * file built in memory survives a trip through disk. The first test needs no files: it compares
 * the header for a layout and a data size with a string assembled from little-endian fields. The
 * second writes the in-memory bytes to a temporary folder and reads them back twice, once for the
 * samples and once for the header facts.
 */
#include "wav/header.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"
#include "wav/facts.hpp"
#include "wav/wav_io.hpp"

namespace {

// Emits the low byte first and drops whatever lies above the requested width, so le(16000, 2)
// gives 0x80 0x3E. The width must not exceed 4, since a 32-bit value cannot be shifted further.
std::string le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

TEST(WavHeader, CanonicalHeaderBytesPerLayout) {
    struct Case {
        wav::PcmLayout layout;
        std::uint32_t data_bytes;
        std::string want;
    };
    // The RIFF size is the data size plus the 36 header bytes that follow that field, so 9600
    // gives 9636. For stereo float the frame is 2 * 4 = 8 bytes and the byte rate 44100 * 8 =
    // 352800.
    const Case cases[] = {
        {wav::pcm16_mono(16000), 0,
         "RIFF" + le(36, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2) + "data" +
             le(0, 4)},
        {wav::pcm16_mono(48000), 9600,
         "RIFF" + le(9636, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(48000, 4) + le(96000, 4) + le(2, 2) + le(16, 2) + "data" +
             le(9600, 4)},
        {{wav::SampleFormat::Float, 2, 44100, 32}, 8,
         "RIFF" + le(44, 4) + "WAVEfmt " + le(16, 4) + le(3, 2) + le(2, 2) + le(44100, 4) + le(352800, 4) + le(8, 2) + le(32, 2) + "data" +
             le(8, 4)},
        // The largest data a 32-bit RIFF size can still announce.
        {wav::pcm16_mono(16000), 0xFFFFFFFFu - 36,
         "RIFF" + le(0xFFFFFFFFu, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2) +
             "data" + le(0xFFFFFFFFu - 36, 4)},
    };
    for (const auto& c : cases) {
        const auto h = wav::canonical_header(c.layout, c.data_bytes);
        // The explicit length matters because the header contains zero bytes.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data()), h.size()), c.want) << c.layout.sample_rate;
    }
}

// The in-memory file is what the reader accepts, sample for sample.
TEST(WavHeader, InMemoryFileReadsBackThroughBothReaders) {
    testing_support::TempDir dir;
    // No samples, one sample, and both ends of the 16-bit range, where a sign or byte-order slip
    // would show.
    const std::vector<std::vector<std::int16_t>> cases = {{}, {0}, {-32768, 32767, -1, 1, 1234}};
    int i = 0;
    for (const auto& samples : cases) {
        const auto bytes = wav::pcm16_mono_bytes(samples, 22050);
        ASSERT_EQ(bytes.size(), wav::kHeaderBytes + 2 * samples.size());
        const auto path = dir.write("m" + std::to_string(i++) + ".wav", std::string(bytes.begin(), bytes.end()));
        auto back = wav::read_wav_i16(path);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->samples, samples);
        EXPECT_EQ(back->sample_rate, 22050u);
        auto facts = wav::read_facts(path);
        ASSERT_TRUE(facts);
        EXPECT_TRUE(facts->sizes_match_file());
        EXPECT_EQ(facts->frames(), samples.size());
    }
}

}  // namespace
