// File-mode reading: syntax, record rules, numbers and strings, with the exact texts and positions.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <random>
#include <string>

#include "fixtures.hpp"

using fixture::Item;

namespace {

// Gives "<ok>" on success, so an input that unexpectedly reads shows up as a plain text mismatch.
std::string error_of(std::string_view input) {
    auto r = jsonrec::read_bytes<Item>(input);
    return r ? std::string("<ok>") : r.error();
}

// A depth of 2 gives "[[]]": innermost is an empty array, and the depth counts the arrays alone,
// not the record around them.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Case {
    const char* input;
    const char* error;
};

TEST(StreamReader, ErrorTextsAndPositions) {
    // Columns count bytes from 1, and 0 means nothing on the line has been read. A wrong value is
    // reported at its last byte: in {"count":-1} the 1 is byte 11. A syntax error mostly points at
    // the byte that does not fit, so a trailing comma is reported at the bracket after it.
    // Ill-formed UTF-8 is reported at the closing quote, column 12 in its case, while a control
    // character is reported where it stands. An integer past 64 bits turns into a floating point
    // value, which changes the message from invalid value to invalid type.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n  ", "EOF while parsing a value at line 2 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"5", "invalid type: integer `5`, expected struct Item at line 1 column 1"},
        {"\"x\"", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
        {"{}", "missing field `count` at line 1 column 2"},
        {R"({"count":1,"count":1})", "duplicate field `count` at line 1 column 18"},
        {R"({"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
        {R"({"count":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
        {R"({"count":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 12"},
        {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
        {R"({"count":1,})", "trailing comma at line 1 column 12"},
        {R"({"count":1 "x":2})", "expected `,` or `}` at line 1 column 12"},
        {R"({"count" 1})", "expected `:` at line 1 column 10"},
        {R"({count:1})", "key must be a string at line 1 column 2"},
        {R"({"count":1)", "EOF while parsing an object at line 1 column 10"},
        {R"({"values":[1,]})", "trailing comma at line 1 column 14"},
        {R"({"values":[1 2]})", "expected `,` or `]` at line 1 column 14"},
        {R"({"values":[1)", "EOF while parsing a list at line 1 column 12"},
        {R"({"name":"ab)", "EOF while parsing a string at line 1 column 11"},
        {R"({"name":"a\q"})", "invalid escape at line 1 column 12"},
        {R"({"name":"\u12"})", "invalid escape at line 1 column 14"},
        {R"({"name":"\ud800x"})", "unexpected end of hex escape at line 1 column 16"},
        {R"({"name":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 15"},
        {"{\"name\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {"{\"name\":\"\xC3\x28\"}", "invalid unicode code point at line 1 column 12"},
        {R"({"count":01})", "invalid number at line 1 column 11"},
        {R"({"count":1e400})", "number out of range at line 1 column 14"},
        {R"({"count":nul})", "expected ident at line 1 column 13"},
        {R"({"count":tru})", "expected ident at line 1 column 13"},
        {R"({"count":-})", "invalid number at line 1 column 11"},
        {R"({"count":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 11"},
        {R"({"count":18446744073709551616})", "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 29"},
        {R"({"count":1,"name":"n","values":[],"color":"red"} x)", "trailing characters at line 1 column 50"},
        {R"({"count":1,"name":"n","values":[],"color":"Red"})", "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 47"},
        {R"({"count":1,"name":"n","values":[],"color":{"red":1}})", "invalid type: integer `1`, expected unit at line 1 column 50"},
        {R"({"count":1,"name":"n","values":[],"color":{"red":null,"x":null}})", "expected value at line 1 column 53"},
        {R"({"count":1,"name":"n","values":[],"color":5})", "expected value at line 1 column 43"},
        {R"({"count":1,"name":"n","values":[],"color":null})", "expected value at line 1 column 43"},
        {R"({"count":1,"name":"n","values":[]})", "missing field `color` at line 1 column 34"},
        {R"({"count":1,"ratio":"x","name":"n","values":[],"color":"red"})", "invalid type: string \"x\", expected f32 at line 1 column 22"},
        {R"({"values":null})", "invalid type: null, expected a sequence at line 1 column 14"},
        {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {R"([1,null,"n"])", "invalid length 3, expected struct Item with 6 elements at line 1 column 12"},
        {R"([1,null,"n",[],"red",null,7])", "trailing characters at line 1 column 27"},
        {R"([1,2,"n",[],"red",null,])", "trailing comma at line 1 column 24"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.error) << c.input;
}

TEST(StreamReader, ObjectAndArrayFormsReadTheSameRecord) {
    // The last value, owner, is absent from both texts below and takes its default.
    Item expected{7, 0.5f, "n", {1, 2}, fixture::Color::blue, std::nullopt};
    // Covers several freedoms at once: white space around the record, fields in a different order,
    // an unknown key with a nested value, and an enum written as a map with one key and null.
    auto obj = jsonrec::read_bytes<Item>(R"( {"zzz":{"a":[1,{"b":null}]},"color":{"blue":null},"values":[1,2],
        "name":"n","ratio":0.5,"count":7}
)");
    ASSERT_TRUE(obj) << obj.error();
    EXPECT_EQ(*obj, expected);
    // Five values are enough for six fields because the last one, owner, has a default.
    auto arr = jsonrec::read_bytes<Item>(R"([7,0.5,"n",[1,2],"blue"])");
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(*arr, expected);
    // An optional field may be left out of the object form but not out of the array form.
    auto no_ratio = jsonrec::read_bytes<Item>(R"({"count":7,"name":"n","values":[1,2],"color":"blue"})");
    ASSERT_TRUE(no_ratio) << no_ratio.error();
    EXPECT_FALSE(no_ratio->ratio);
}

TEST(StreamReader, EscapesDecodeToUtf8) {
    auto item = jsonrec::read_bytes<Item>(
        R"({"count":1,"name":"\ud83d\ude00 \u00e9\u20ac \/\b","values":[],"color":"red"})");
    ASSERT_TRUE(item) << item.error();
    // The surrogate pair d83d de00 joins into one code point: 0x10000 + 0x3d * 0x400 + 0x200 =
    // 0x1f600, four bytes in UTF-8. The escapes 00e9 and 20ac take two and three bytes, and an
    // escaped slash becomes a plain one.
    EXPECT_EQ(item->name, "\xF0\x9F\x98\x80 \xC3\xA9\xE2\x82\xAC /\b");
}

// Strings are scanned in blocks: whatever ends a run (a quote, an escape, a control character, a
// byte past ASCII) is found at every place within and across blocks, with the same position.
TEST(StreamReader, EveryPlaceInALongStringIsLookedAt) {
    for (std::size_t at = 0; at < 40; ++at) {
        // The two runs add up to 40 bytes at every step, so only the place of the middle part
        // moves. Different letters on each side reveal text that is lost, repeated or shifted.
        const std::string before(at, 'a'), after(40 - at, 'b');
        auto read = [&](const std::string& middle) {
            return jsonrec::read_bytes<Item>("{\"count\":1,\"name\":\"" + before + middle + after + "\",\"values\":[],\"color\":\"red\"}");
        };
        // Two escapes with one plain byte between them make the scan stop, resume and stop again
        // within a few bytes.
        auto escaped = read("\\\"x\\n");
        ASSERT_TRUE(escaped) << at << ": " << escaped.error();
        EXPECT_EQ(escaped->name, before + "\"x\n" + after) << at;
        auto accented = read("\xC3\xA9");
        ASSERT_TRUE(accented) << at;
        EXPECT_EQ(accented->name, before + "\xC3\xA9" + after) << at;
        // The text before the name's first byte is 19 bytes long, so that byte is column 20 and
        // the control character stands at 20 + at.
        const std::string column = std::to_string(20 + at);
        EXPECT_EQ(error_of("{\"count\":1,\"name\":\"" + before + "\x1f" + after + "\"}"),
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column)
            << at;
        // Compares only the 26 characters of the message itself, leaving out the position.
        EXPECT_EQ(read("\xC3\x28").error().substr(0, 26), "invalid unicode code point") << at;
        // With no closing quote the input ends after 19 + 40 = 59 bytes, wherever the split falls.
        EXPECT_EQ(error_of("{\"count\":1,\"name\":\"" + before + after), "EOF while parsing a string at line 1 column 59") << at;
    }
}

TEST(StreamReader, NestingBudget) {
    // An unknown key's value is passed over however deep it is.
    auto deep_unknown = jsonrec::read_bytes<Item>(R"({"skip":)" + nested(200) +
                                                  R"(,"count":1,"name":"n","values":[],"color":"red"})");
    EXPECT_TRUE(deep_unknown) << deep_unknown.error();
    // 127 levels are accepted, the 128th fails (the record itself is the first level).
    auto ok = jsonrec::read_bytes<fixture::Holder>(R"({"raw":)" + nested(126) + "}");
    EXPECT_TRUE(ok) << ok.error();
    auto too_deep = jsonrec::read_bytes<fixture::Holder>(R"({"raw":)" + nested(127) + "}");
    ASSERT_FALSE(too_deep);
    // The opening {"raw": takes 7 bytes, so the 127th bracket is byte 134. The error falls on the
    // bracket that opens level 128, before any closing one is reached.
    EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 134");
}

TEST(StreamReader, IntegerWidthsAndFloats) {
    // Sits on the limits: the lowest i64, the highest u64 and the highest u8. The floats are given
    // as plain integers, which a float field accepts.
    auto w = jsonrec::read_bytes<fixture::Wide>(
        R"({"when":-9223372036854775808,"size":18446744073709551615,"precise":1,"rough":1,"small":255})");
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->when, INT64_MIN);
    EXPECT_EQ(w->size, UINT64_MAX);
    EXPECT_EQ(w->precise, 1.0);
    EXPECT_EQ(w->rough, 1.0f);
    auto small = jsonrec::read_bytes<fixture::Wide>(R"({"when":0,"size":0,"precise":0,"rough":0,"small":256})");
    EXPECT_EQ(small.error(), "invalid value: integer `256`, expected u8 at line 1 column 52");
    // One below the lowest i64 no longer fits an integer, so it is read as a double. The message
    // prints the shortest digits of that double, which is why it ends in 6000.0 and not in 5809.
    auto big_neg = jsonrec::read_bytes<fixture::Wide>(R"({"when":-9223372036854775809})");
    EXPECT_EQ(big_neg.error(), "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 28");
}

// Short decimals take a quicker way than the full conversion; every one must come out the same double.
TEST(StreamReader, DecimalsReadAsTheFullConversionReadsThem) {
    // The fixed seed makes a failing text come up again on the next run.
    std::mt19937_64 random(7);
    // Hand-picked edges: both zeros, exponents, more digits than a double can hold, and the
    // neighbourhood of 2^53. Whole doubles are exact up to 9007199254740992; 9007199254740993 lies
    // halfway between two doubles and has to be rounded.
    std::vector<std::string> texts = {"0.0", "-0.0", "0.1", "0.3", "1.5", "-2.25", "9007199254740992.0",
                                      "9007199254740993.0", "0.9007199254740993", "1.0000000000000000000001",
                                      "0.12345678901234567890123", "123456789.987654321", "1.5e3", "2.5E-3"};
    for (int k = 0; k < 20000; ++k) {
        // A shift of 0 to 63 bits spreads the numbers over all lengths from 1 to 20 digits;
        // without it nearly all would be long.
        std::string digits = std::to_string(random() >> (random() % 64));
        // The point goes after the first digit at the earliest and after the last at the latest.
        // For "42" that gives "4.2" or "42.0", where ".0" supplies the digit JSON demands after a
        // point.
        const size_t point = 1 + random() % digits.size();
        digits.insert(point, digits.size() == point ? ".0" : ".");
        texts.push_back((random() % 2 ? "-" : "") + digits);
    }
    for (const std::string& text : texts) {
        auto w = jsonrec::read_bytes<fixture::Wide>(R"({"when":0,"size":0,"precise":)" + text + R"(,"rough":0,"small":0})");
        ASSERT_TRUE(w) << text << ": " << w.error();
        double full = 0;
        const bool negative = text[0] == '-';
        // The sign is skipped and put back afterwards by negation, which also turns 0.0 into -0.0.
        std::from_chars(text.data() + negative, text.data() + text.size(), full);
        if (negative) full = -full;
        // Comparing bits catches an error in the last place and tells -0.0 from 0.0, which ==
        // would treat as equal.
        EXPECT_EQ(std::bit_cast<uint64_t>(w->precise), std::bit_cast<uint64_t>(full)) << text;
    }
}

// A key is matched by what it says, whatever escapes spell it.
TEST(StreamReader, EscapedKeysReadAsTheirText) {
    // The first three escapes spell u, a and o inside known keys. The last key matches no field
    // and is passed over.
    auto item = jsonrec::read_bytes<Item>(R"({"co\u0075nt":3,"n\u0061me":"n","values":[],"col\u006fr":"red","\u00e9t\u00e9":1})");
    ASSERT_TRUE(item) << item.error();
    EXPECT_EQ(item->count, 3u);
    // The repeat is found although the two spellings differ. Column 23 is the closing quote of the
    // escaped key, whose raw spelling is 12 bytes long.
    EXPECT_EQ(error_of(R"({"count":1,"co\u0075nt":2})"), "duplicate field `count` at line 1 column 23");
}

TEST(StreamReader, NestedRecordsAndLists) {
    // Each record picks its own form: within one list an element may be an object and the next an
    // array.
    auto o = jsonrec::read_bytes<fixture::Outer>(R"({"inner":["a"],"more":[{"label":"b"},["c"]]})");
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->inner.label, "a");
    ASSERT_EQ(o->more.size(), 2u);
    EXPECT_EQ(o->more[1].label, "c");
    // A bad element is named by the record type expected inside the list, Inner, not by Outer; the
    // 7 is byte 46.
    auto bad = jsonrec::read_bytes<fixture::Outer>(R"({"inner":{"label":"a"},"more":[{"label":"b"},7]})");
    EXPECT_EQ(bad.error(), "invalid type: integer `7`, expected struct Inner at line 1 column 46");
}

}  // namespace
