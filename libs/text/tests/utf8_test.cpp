/*
 * Checks UTF-8 validation, stepping by code point, lead-byte lengths and access to the first and
 * last character, each against a table. Ill-formed rows cover overlong forms, surrogates, values
 * out of range and cut-off sequences. The validity rows also place such sequences between ASCII
 * runs, where the word-wise scan has to hand over to the stepwise one.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, RejectsOverlongSurrogatesAndTruncation) {
    // Long ASCII runs around the characters, which the scan passes over a word at a time.
    const std::string plain(21, 'x');
    // The run of 21 is two words of eight and five bytes more, so the next character starts inside
    // a word. That word fails the ASCII test and its bytes are stepped singly, up to and over the
    // character.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"a\xc3\xa9\xe2\x80\x94\xf0\x9f\x8e\xa4", true},
        {"\xc0\xaf", false},      // overlong "/"
        {"\xed\xa0\x80", false},  // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xe2\x80", false},      // cut short
        {"\x80", false},          // a lone continuation byte
        {plain + "\xc3\xa9" + plain + "\xf0\x9f\x8e\xa4" + plain, true},
        {plain + "\xc0\xaf" + plain, false},
        {plain + plain + "\xe2\x80", false},
        {plain + "\xc3", false},
    };
    for (const auto& [bytes, valid] : cases) EXPECT_EQ(text::valid_utf8(bytes), valid) << testing::PrintToString(bytes);
}

// The length matters as much as the value, because it sets where the next step begins. After the
// cut-off E2 80 it is 2, so a walk goes on at the A and does not swallow it.
TEST(Utf8, DecodeAtStepsOverEachSequenceOrItsIllFormedPart) {
    struct Case {
        std::string bytes;
        std::size_t at;
        char32_t value;
        std::size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"A", 0, U'A', 1, true},
        {"x\xc3\xa9", 1, U'\u00e9', 2, true},
        {"\xe2\x80\x94", 0, U'\u2014', 3, true},
        {"\xf0\x9f\x8e\xa4!", 0, U'\U0001F3A4', 4, true},
        {"\xe2\x80" "A", 0, U'\uFFFD', 2, false},  // a cut-off prefix is one step
        {"\xe0\x80\x80", 0, U'\uFFFD', 1, false},  // overlong: the lead alone
        {"\x80\x80", 1, U'\uFFFD', 1, false},
        {"\xc0\xaf", 0, U'\uFFFD', 1, false},
        {"\xff", 0, U'\uFFFD', 1, false},
    };
    for (const auto& c : cases) {
        const auto got = text::decode_at(c.bytes, c.at);
        EXPECT_EQ(got.value, c.value) << testing::PrintToString(c.bytes);
        EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(got.valid, c.valid) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, SequenceLengthFromTheLeadByte) {
    // Pairs the first and last byte of each range. C0 and F7 still announce 2 and 4, although no
    // well-formed text contains them: only the bit pattern is judged.
    const std::pair<unsigned char, std::size_t> cases[] = {{0x00, 1}, {0x7f, 1}, {0x80, 0}, {0xbf, 0}, {0xc0, 2}, {0xdf, 2},
                                                           {0xe0, 3}, {0xef, 3}, {0xf0, 4}, {0xf7, 4}, {0xf8, 0}, {0xff, 0}};
    for (const auto& [lead, length] : cases) EXPECT_EQ(text::sequence_length(lead), length) << int(lead);
}

TEST(Utf8, FirstAndLastCharacters) {
    // In the third row the last character is two bytes long, so reading it has to step back from
    // offset 5 to 3.
    const std::tuple<std::string, char32_t, char32_t> cases[] = {
        {"a", U'a', U'a'}, {"(x)", U'(', U')'}, {"\xc3\xa9t\xc3\xa9", U'\u00e9', U'\u00e9'}, {"\xf0\x9f\x8e\xa4 ok", U'\U0001F3A4', U'k'}};
    for (const auto& [s, first, last] : cases) {
        EXPECT_EQ(text::first_char(s), first) << s;
        EXPECT_EQ(text::last_char(s), last) << s;
    }
}

}  // namespace
