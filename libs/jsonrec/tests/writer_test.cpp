// Writing: layout of the indented and compact forms, string escapes and the float style.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fixtures.hpp"

namespace {

TEST(Writer, IndentedAndCompactLayout) {
    // Values follow the member order of Item. The name holds everything that can differ in a
    // string: a quote, a backslash, a tab with a short escape, a control byte without one, a slash
    // that stays plain and a two-byte character.
    fixture::Item item{3, std::nullopt, "a\"\\\t\x01/\xC3\xA9", {}, fixture::Color::green, 9};
    EXPECT_EQ(*jsonrec::write_pretty(item),
              "{\n"
              "  \"count\": 3,\n"
              "  \"ratio\": null,\n"
              "  \"name\": \"a\\\"\\\\\\t\\u0001/\xC3\xA9\",\n"
              "  \"values\": [],\n"
              "  \"color\": \"green\",\n"
              "  \"owner\": 9\n"
              "}");
    // The raw literal is interrupted for the two-byte character, because a hex escape inside it
    // would be taken as plain text.
    EXPECT_EQ(*jsonrec::write_compact(item),
              R"({"count":3,"ratio":null,"name":"a\"\\\t\u0001/)" "\xC3\xA9" R"(","values":[],"color":"green","owner":9})");
    fixture::Outer outer{{"x"}, {{"y"}, {"z"}}};
    EXPECT_EQ(*jsonrec::write_pretty(outer),
              "{\n  \"inner\": {\n    \"label\": \"x\"\n  },\n  \"more\": [\n    {\n      \"label\": \"y\"\n    },\n"
              "    {\n      \"label\": \"z\"\n    }\n  ]\n}");
}

TEST(Writer, RoundTripIsByteIdentical) {
    // 0.87 has no exact binary form, so equality after reading depends on the written digits
    // leading back to the same float. The line break checks an escape in both directions.
    fixture::Item item{1, 0.87f, "line\nbreak", {4, 5}, fixture::Color::blue, std::nullopt};
    auto first = jsonrec::write_pretty(item);
    auto back = jsonrec::read_bytes<fixture::Item>(*first);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, item);
    EXPECT_EQ(*jsonrec::write_pretty(*back), *first);
}

TEST(Writer, InvalidUtf8TextIsRepairedButPathsAreRefused) {
    jsonrec::Writer w(false);
    // The literal is split because b is a hex digit and would otherwise join the escape before it.
    // The bad byte becomes EF BF BD, the replacement character U+FFFD.
    w.string("a\xFF" "b");
    EXPECT_EQ(w.out(), "\"a\xEF\xBF\xBD" "b\"");
    jsonrec::Writer p(false);
    // A path with a replaced byte would name a different file, so this call throws where string
    // repairs.
    EXPECT_THROW(p.path("a\xFF"), jsonrec::Failure);
}

// The escaped form one byte at a time, as the format defines it.
std::string escaped_bytewise(std::string_view s) {
    std::string out = "\"";
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
    // pass for control characters.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    // The two hex digits come from the high and low half of the byte: 0x1f gives 1
                    // and f.
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

TEST(Writer, EveryByteThatNeedsAnEscapeIsFoundAtEveryOffsetOfLongTexts) {
    // Plain runs are skipped a word at a time, so each special byte is tried at each position of a
    // text longer than two words, beside plain ASCII, multi-byte characters and neighbours that sit
    // just above the special values.
    std::string specials = "\"\\\x7f\x20\x21\x5b\x5d";
    // Adding control bytes one by one brings in the zero byte, which would end a string literal.
    for (int c = 0; c < 0x20; ++c) specials.push_back(static_cast<char>(c));
    // Texts shorter than a word, and longer ones whose last word overlaps the one before, are tried too.
    for (const std::string_view base : {std::string_view("abcdefghijklmnopqrstuvw"), std::string_view("\xC3\xA9t\xC3\xA9 \xE2\x80\x94 caf\xC3\xA9s"),
                                        std::string_view(""), std::string_view("abc"), std::string_view("abcdefghij")}) {
        for (char special : specials)
            for (std::size_t at = 0; at <= base.size(); ++at) {
                // Bytes of the form 10xxxxxx continue a character. Inserting before one would
                // split it, and the writer would then repair text that escaped_bytewise copies as
                // it is.
                if (at < base.size() && (static_cast<unsigned char>(base[at]) & 0xC0) == 0x80) continue;  // inside a character
                std::string text(base);
                text.insert(at, 1, special);
                jsonrec::Writer w(false);
                w.string(text);
                ASSERT_EQ(w.out(), escaped_bytewise(text)) << int(special) << " at " << at;
            }
    }
}

TEST(Writer, PlainKeysAndTextsOfEveryLengthAreCopiedWhole) {
    const std::string pattern = "The quick brown fox jumps over the lazy dog 0123456789";
    // Starts at 0, so an empty key and an empty text are covered too.
    for (std::size_t n = 0; n <= pattern.size(); ++n) {
        const std::string text = pattern.substr(0, n);
        jsonrec::Writer w(false);
        w.begin_object();
        w.key(text);
        w.string(text);
        // The same key is written twice on purpose: the writer puts in the comma and colon but
        // does not look for repeats.
        w.key(text);
        // Grows in length with n, so numbers of several widths follow the key: 0 gives 0, and 3
        // gives -3000009.
        w.i64(-static_cast<std::int64_t>(n) * 1'000'003);
        w.end_object();
        const std::string quoted = '"' + text + '"';
        ASSERT_EQ(w.out(), "{" + quoted + ":" + quoted + "," + quoted + ":" + std::to_string(-static_cast<std::int64_t>(n) * 1'000'003) + "}") << n;
    }
}

TEST(Writer, AShortTextAfterALongOneOfTheSameTypeKeepsNoSpareRoom) {
    // Each text starts with the room the last one of its type took; a much shorter one gives it back.
    const std::vector<std::uint32_t> long_list(100'000, 7), short_list{1, 2};
    // 100000 digits, 99999 commas and two brackets. This call must come first, as it sets the
    // large size that the short text then has to give up.
    ASSERT_EQ(jsonrec::write_compact(long_list)->size(), 200'001u);
    const auto text = jsonrec::write_compact(short_list);
    EXPECT_EQ(*text, "[1,2]");
    EXPECT_LT(text->capacity(), 1000u);
}

TEST(Writer, AnIllFormedByteAfterAPlainRunOfAnyLengthIsRepairedAndACharacterKept) {
    // A plain run at the front is copied without a second look, so what follows it at every length
    // must still be checked: an ill-formed byte repaired, a well-formed character kept, an escape made.
    const std::string plain = "abcdefghijklmnopqrstuvwxyz";
    for (std::size_t run = 0; run <= plain.size(); ++run) {
        const std::string front = plain.substr(0, run);
        // Each tail pairs the bytes fed in with the bytes expected. The z shows that copying
        // resumes after the special part, and the empty tail covers a run that reaches the end.
        const struct {
            std::string tail, written;
        } cases[] = {{"\xFF" "z", "\xEF\xBF\xBD" "z"}, {"\xC3\xA9" "z", "\xC3\xA9" "z"}, {"\"z", "\\\"z"}, {"", ""}};
        for (const auto& c : cases) {
            jsonrec::Writer w(false);
            w.string(front + c.tail);
            ASSERT_EQ(w.out(), "\"" + front + c.written + "\"") << run << " " << c.tail;
        }
    }
}

TEST(Writer, KeysAreEscapedLikeTexts) {
    jsonrec::Writer w(false);
    w.begin_object();
    w.key("plain");
    w.null();
    // A single key needs both treatments, an escape for the quote and a repair for the bad byte,
    // after a plain key that needs neither.
    w.key("a\"b\xFF");
    w.null();
    w.end_object();
    EXPECT_EQ(w.out(), "{\"plain\":null,\"a\\\"b\xEF\xBF\xBD\":null}");
}

// The value is held as a double in both cases; is_f32 decides whether it is narrowed and formatted
// as a float.
struct FloatCase {
    double value;
    bool is_f32;
    const char* text;
};

TEST(FloatFormat, ShortestFormsInTheFileStyle) {
    // The pairs mark where the style changes. Floats stay plain down to 0.000001 and up to 1e12,
    // doubles down to 0.00001 and up to 1e15; the next power of ten takes an exponent, with a plus
    // sign if positive. Whole numbers in plain form end in .0, so they read back as floating
    // point.
    const FloatCase cases[] = {
        {0.1, true, "0.1"},        {1.0, true, "1.0"},          {12.0, true, "12.0"},     {0.0, true, "0.0"},
        {-0.0, true, "-0.0"},      {0.000001, true, "0.000001"}, {1e-7, true, "1e-7"},     {2.5e-7, true, "2.5e-7"},
        {1e12, true, "1000000000000.0"}, {1e13, true, "1e+13"}, {-1.5, true, "-1.5"},     {0.87, true, "0.87"},
        {0.1, false, "0.1"},       {1e-5, false, "0.00001"},   {1e-6, false, "1e-6"},    {1e15, false, "1000000000000000.0"},
        {1e16, false, "1e+16"},    {123456.789, false, "123456.789"}, {5e-324, false, "5e-324"},
    };
    for (const auto& c : cases) {
        // The cast comes first so that the shortest digits are sought for the float: 0.1 as a
        // float prints as 0.1, not as the longer digits of that float widened to a double.
        std::string got = c.is_f32 ? jsonrec::format_f32(static_cast<float>(c.value)) : jsonrec::format_f64(c.value);
        EXPECT_EQ(got, c.text) << c.value;
    }
    EXPECT_EQ(jsonrec::format_f32(std::numeric_limits<float>::quiet_NaN()), "null");
    EXPECT_EQ(jsonrec::format_f64(-std::numeric_limits<double>::infinity()), "null");
}

TEST(FloatFormat, Every32BitValueReadsBackExactly) {
    std::mt19937 rng(42);
    for (int i = 0; i < 200000; ++i) {
        uint32_t bits = rng();
        float f;
        // Copying the bytes reinterprets the pattern without a conversion, so small subnormal
        // values and negative zero can come up as well.
        std::memcpy(&f, &bits, 4);
        // NaN and infinities are written as null, which the required float field would refuse on
        // reading.
        if (!std::isfinite(f)) continue;
        fixture::Wide w{};
        w.rough = f;
        auto back = jsonrec::read_bytes<fixture::Wide>(*jsonrec::write_compact(w));
        ASSERT_TRUE(back) << back.error();
        uint32_t back_bits;
        std::memcpy(&back_bits, &back->rough, 4);
        ASSERT_EQ(back_bits, bits) << jsonrec::format_f32(f);
    }
}

TEST(FloatFormat, NotFiniteIsWrittenNullAndThenRefusedForARequiredFloat) {
    fixture::Wide w{};
    // Writing still succeeds with a NaN; the loss shows only on reading, as precise accepts
    // neither null nor absence.
    w.precise = std::nan("");
    auto text = jsonrec::write_compact(w);
    EXPECT_NE(text->find("\"precise\":null"), std::string::npos);
    auto back = jsonrec::read_bytes<fixture::Wide>(*text);
    ASSERT_FALSE(back);
    // Finding the text at index 0 with rfind is a prefix test, so the position at the end of the
    // message is left open.
    EXPECT_EQ(back.error().rfind("invalid type: null, expected f64", 0), 0u) << back.error();
}

}  // namespace
