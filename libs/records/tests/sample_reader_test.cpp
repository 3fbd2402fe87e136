/*
 * Feeds read_i16_samples raw bytes from in-memory streams and checks which samples come back for a
 * given layout, count and amount of data.
 */
#include "records/sample_reader.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace records {
namespace {

std::istringstream bytes_of_i16(const std::vector<int16_t>& samples) {
    std::string s;
    for (int16_t v : samples) {
        // Samples are stored low byte first: -2 becomes 0xFFFE and is written as FE FF.
        auto u = static_cast<uint16_t>(v);
        s.push_back(static_cast<char>(u & 0xff));
        s.push_back(static_cast<char>(u >> 8));
    }
    return std::istringstream(s);
}

TEST(GapSampleReader, SixteenBitDataCutShortGivesWhatIsThere) {
    std::vector<int16_t> stored(600);
    // The ramp ends at 599 * 53 - 16000 = 15747, so every value fits in 16 bits.
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<int16_t>(static_cast<int>(i) * 53 - 16000);
    stored[0] = -32768;
    stored[1] = 32767;
    auto in = bytes_of_i16(stored);
    // The header promises far more samples than the data holds.
    auto got = read_i16_samples(in, {.bits_per_sample = 16, .integer = true, .samples_left = 48000}, 1000);
    EXPECT_EQ(got, stored);
}

TEST(GapSampleReader, StopsAtTheCountOrTheHeadersEnd) {
    auto in = bytes_of_i16({1, 2, 3, 4, 5});
    EXPECT_EQ(read_i16_samples(in, {.bits_per_sample = 16, .integer = true, .samples_left = 5}, 2),
              (std::vector<int16_t>{1, 2}));
    // Continues on the same stream, so getting 3 also proves that the first call consumed exactly
    // two samples.
    EXPECT_EQ(read_i16_samples(in, {.bits_per_sample = 16, .integer = true, .samples_left = 1}, 10),
              (std::vector<int16_t>{3}));
    EXPECT_TRUE(read_i16_samples(in, {.bits_per_sample = 16, .integer = true, .samples_left = 5}, 0).empty());
}

TEST(GapSampleReader, EightBitSamplesAreCentred) {
    // The explicit length is needed because the literal starts with a zero byte. Each byte has 128
    // subtracted without scaling, so 0xff gives 127.
    std::istringstream in(std::string("\x00\x80\xff\x7f", 4));
    EXPECT_EQ(read_i16_samples(in, {.bits_per_sample = 8, .integer = true, .samples_left = 4}, 4),
              (std::vector<int16_t>{-128, 0, 127, -1}));
}

TEST(GapSampleReader, OtherFormatsGiveNothing) {
    for (PcmLayout layout : {PcmLayout{32, false, 100}, PcmLayout{32, true, 100}, PcmLayout{24, true, 100}}) {
        // 400 bytes cover 50 samples of every layout here, so an empty result comes from the
        // format.
        std::istringstream in(std::string(400, '\x01'));
        EXPECT_TRUE(read_i16_samples(in, layout, 50).empty()) << layout.bits_per_sample;
    }
}

}  // namespace
}  // namespace records
