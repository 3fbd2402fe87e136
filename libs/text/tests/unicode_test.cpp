/*
 * Checks the text functions against tables of inputs and expected results, most of them spelled as
 * raw bytes so that ill-formed sequences can be written too. Related functions run on the same
 * rows where they must agree or differ in a known way: byte and code-point trimming, whole-text
 * and per-character lowering, decoding and counting. Failure messages print the input in escaped
 * form where it may not be valid UTF-8.
 */
#include "text/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(Unicode, TrimRemovesWhiteSpaceAtBothEnds) {
    // U+3000 ideographic space, U+00A0 no-break space, U+2028 line separator are White_Space;
    // U+200B zero width space is not.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\r\n ", ""},
        {"  word  ", "word"},
        {"\xe3\x80\x80" "a b" "\xc2\xa0", "a b"},
        {"\xe2\x80\xa8x\xe2\x80\xa8", "x"},
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},
        {" \x80 ", "\x80"},  // an ill-formed byte is not white
        {" \xe3\x80\x80\x80", "\x80"},
    };
    for (const auto& [in, want] : cases) {
        // The string_view cast picks the UTF-8 overload rather than the code-point one.
        EXPECT_EQ(text::trim_white_space(std::string_view(in)), want) << testing::PrintToString(in);
        // The code-point form agrees with the byte form on well-formed text.
        if (in.find('\x80') == std::string::npos) {
            // Rows with a 0x80 byte are left out: a stray one decodes to U+FFFD and would come
            // back as EF BF BD. That also skips well-formed rows such as U+3000 (E3 80 80). The
            // decoded string is a temporary, so trimming and encoding have to happen within this
            // one expression.
            EXPECT_EQ(text::encode(text::trim_white_space(std::u32string_view(text::decode(in)))), want) << testing::PrintToString(in);
        }
    }
    // The start-only form must leave the trailing spaces alone.
    EXPECT_EQ(text::trim_start_white_space(U"  a  "), U"a  ");
}

// Covers the six ASCII space characters and the bytes that a Unicode-aware trim would also remove.
TEST(Unicode, AsciiTrimKeepsEveryOtherByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\r\n 42 \n", "42"},
        {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // a no-break space is not ASCII space
        {"\x1c a \x1f", "\x1c a \x1f"},          // nor are the separators Unicode counts as white
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(text::trim_ascii_space(in), want) << testing::PrintToString(in);
}

TEST(Unicode, AsciiLoweringLeavesOtherBytes) {
    // The bytes of Ä and İ have to survive unchanged, and the brackets show that the range ends at
    // Z.
    EXPECT_EQ(text::ascii_lower("Content-TYPE: \xC3\x84 \xC4\xB0 [Z]"), "content-type: \xC3\x84 \xC4\xB0 [z]");
    // @ is 0x40, just below A, and adding 32 would give the backtick, 0x60. A range that began one
    // too early would show here.
    EXPECT_EQ(text::ascii_lower("\xff@`"), "\xff@`");
    EXPECT_TRUE(text::ascii_iequals("Host", "hOST"));
    EXPECT_FALSE(text::ascii_iequals("Host", "Hos"));
    EXPECT_FALSE(text::ascii_iequals("\xC3\x84", "\xC3\xA4"));  // only ASCII letters fold
    EXPECT_FALSE(text::ascii_iequals("@", "`"));  // one apart from 'A'-1 and 'a'-1, not letters
}

// A limit counts characters, while the expected text shows how many bytes they take: four
// characters of the first row are five bytes.
TEST(Unicode, FirstCharsCutsBetweenCharacters) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string want;
    };
    const Case cases[] = {
        {"h\xc3\xa9llo w\xc3\xb6rld", 4, "h\xc3\xa9ll"},
        {"a\xf0\x9f\x98\x80" "b", 2, "a\xf0\x9f\x98\x80"},
        {"ab", 5, "ab"},
        {"abc", 0, ""},
        {"", 3, ""},
        {"a\xe2\x80" "b", 2, "a\xe2\x80"},  // a cut-off sequence is one character, as count_chars has it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::first_chars(c.in, c.max), c.want) << testing::PrintToString(c.in);
        // Ties the two functions together: the cut text holds max characters, or all of them when
        // there are fewer. For "ab" and 5 that is min(5, 2) = 2.
        EXPECT_EQ(text::count_chars(text::first_chars(c.in, c.max)), std::min(c.max, text::count_chars(c.in)));
    }
}

// The two expected columns differ only where context matters, in the row where a capital sigma
// ends a word; at the start of a word both give the plain small sigma.
TEST(Unicode, WholeTextAndPerCharacterLowering) {
    struct Case {
        std::string in, whole, each;
    };
    const Case cases[] = {
        {"Hello WORLD 123", "hello world 123", "hello world 123"},
        {"A\xC4\xB0Z", "ai\xCC\x87z", "ai\xCC\x87z"},                          // İ lower-cases to two characters
        {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82", "\xCE\xBF\xCF\x83"},         // Σ ends a word: ς as a whole, σ alone
        {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF", "\xCF\x83\xCE\xBF"},
        {"\xC3\x84Rger \xF0\x9F\x99\x82", "\xC3\xA4rger \xF0\x9F\x99\x82", "\xC3\xA4rger \xF0\x9F\x99\x82"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::to_lower(c.in), c.whole) << c.in;
        EXPECT_EQ(text::lower_each_char(c.in), c.each) << c.in;
    }
}

// Decoding does not always round-trip, so the encoded form has its own column. The last row has
// five bytes, decodes to four code points and encodes to eight bytes, since each ill-formed part
// grows to three.
TEST(Unicode, DecodeEncodeAndCount) {
    struct Case {
        std::string bytes;
        std::u32string chars;
        std::string encoded;
    };
    const Case cases[] = {
        {"", U"", ""},
        {"a\xc3\xa9\xf0\x9f\x8e\xa4", U"a\u00e9\U0001F3A4", "a\xc3\xa9\xf0\x9f\x8e\xa4"},
        // One U+FFFD per maximal ill-formed part.
        {"a\xe2\x80" "b\xff", U"a\uFFFDb\uFFFD", "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::decode(c.bytes), c.chars) << testing::PrintToString(c.bytes);
        EXPECT_EQ(text::encode(c.chars), c.encoded);
        // The count has to equal the decoded length even for ill-formed bytes, as both step alike.
        EXPECT_EQ(text::count_chars(c.bytes), c.chars.size());
    }
    std::string out;
    // 0x110000 is the first value past the Unicode range. The z after it shows that appending goes
    // on normally.
    text::append(out, U'\x110000');  // not a code point: the replacement character
    text::append(out, U'z');
    EXPECT_EQ(out, "\xef\xbf\xbdz");
}

// Each row states all five answers, so a class that takes too much fails as surely as one that
// takes too little.
TEST(Unicode, CharacterClasses) {
    struct Case {
        char32_t c;
        bool white, alphabetic, alphanumeric, upper, lower;
    };
    const Case cases[] = {
        {U' ', true, false, false, false, false},        {U'\u3000', true, false, false, false, false},
        {U'a', false, true, true, false, true},          {U'Q', false, true, true, true, false},
        {U'\u00c9', false, true, true, true, false},     {U'7', false, false, true, false, false},
        {U'\u00bd', false, false, true, false, false},   // ½ is a number (No)
        {U'\u0301', false, false, false, false, false},  // a combining accent
        {U'-', false, false, false, false, false},
    };
    for (const auto& c : cases) {
        // The cast prints the code point as a number when a check fails.
        EXPECT_EQ(text::is_white_space(c.c), c.white) << std::uint32_t(c.c);
        EXPECT_EQ(text::is_alphabetic(c.c), c.alphabetic) << std::uint32_t(c.c);
        EXPECT_EQ(text::is_alphanumeric(c.c), c.alphanumeric) << std::uint32_t(c.c);
        EXPECT_EQ(text::is_upper(c.c), c.upper) << std::uint32_t(c.c);
        EXPECT_EQ(text::is_lower(c.c), c.lower) << std::uint32_t(c.c);
    }
    // Both mappings grow from one character to two, which a mapping to a single char32_t could not
    // express.
    EXPECT_EQ(text::upper_of(U'\u00df'), U"SS");
    EXPECT_EQ(text::lower_of(U'\u0130'), U"i\u0307");
}

// ½ is the row that separates this from is_alphanumeric, which accepts it. An ill-formed byte
// counts as neither letter nor digit.
TEST(Unicode, HasAlnumTakesLettersAndDecimalDigitsOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"", false}, {"...", false}, {"(laughs)", true}, {"[7]", true}, {"\xc2\xbd", false},  // ½ is not a decimal digit
        {"\xe2\x99\xaa \xe2\x99\xaa", false}, {"\xd0\x96", true}, {"\xff", false},
    };
    for (const auto& [s, want] : cases) EXPECT_EQ(text::has_alnum(s), want) << testing::PrintToString(s);
}

TEST(Unicode, SplitWhiteSpaceLeavesNoEmptyPieces) {
    const std::pair<std::u32string, std::vector<std::u32string>> cases[] = {
        {U"", {}}, {U"   ", {}}, {U"a", {U"a"}}, {U" a  b\u3000c ", {U"a", U"b", U"c"}}};
    for (const auto& [in, want] : cases) {
        std::vector<std::u32string> got;
        // The pieces are views into the input; copying them into strings lets the whole list be
        // compared with the expected one.
        for (auto piece : text::split_white_space(in)) got.emplace_back(piece);
        EXPECT_EQ(got, want);
    }
}

}  // namespace
