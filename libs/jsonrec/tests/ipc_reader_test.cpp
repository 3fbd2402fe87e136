// The command surface's value mode: keys in ascending byte order, later duplicates win, no positions.
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

// The "parse: " prefix keeps a failure of the parser apart from one of the record reader, so a
// case that fails too early cannot match by accident.
std::string ipc_error(std::string_view text) {
    auto value = jsonrec::parse_ipc_text(text);
    if (!value) return "parse: " + value.error();
    auto r = jsonrec::read_ipc<fixture::Item>(*value);
    return r ? std::string("<ok>") : r.error();
}

// Reading straight from the text must give what reading the parsed value gives: the record written
// back, or the same error text (a parse error's text included).
template <class T>
std::string outcome_from_value(std::string_view text) {
    auto value = jsonrec::parse_ipc_text(text);
    if (!value) return "error " + value.error();
    auto r = jsonrec::read_ipc<T>(*value);
    return r ? "ok " + *jsonrec::write_compact(*r) : "error " + r.error();
}

template <class T>
std::string outcome_from_text(std::string_view text) {
    auto r = jsonrec::read_ipc_text<T>(text);
    return r ? "ok " + *jsonrec::write_compact(*r) : "error " + r.error();
}

TEST(IpcReader, ErrorTexts) {
    // The object cases fail at the first bad key in byte order, and a missing field shows up only
    // once the keys present have been read. In the array form seven elements are one too many for
    // six fields, and the message gives the full length, 7. Two elements stop at the missing
    // third, and the length given is 2.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"values":[],"name":5})", "invalid type: integer `5`, expected a string"},
        // "color" sorts before "count", so its failure wins whatever the text order.
        {R"({"count":-1,"color":"Red"})", "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
        {R"({"count":1,"name":"n","values":[],"color":1})", "invalid type: integer `1`, expected string or map"},
        {R"({"count":1,"name":"n","values":[],"color":{}})", "invalid value: map, expected map with a single key"},
        {R"({"count":1,"name":"n","values":[],"color":{"red":true}})", "invalid type: boolean `true`, expected unit"},
        {R"({"count":1,"name":"n","values":[]})", "missing field `color`"},
        {R"([1,null,"n",[],"red",null,7])", "invalid length 7, expected fewer elements in array"},
        {R"([1,null])", "invalid length 2, expected struct Item with 6 elements"},
        {R"({"count":1,"count":2,"name":"n","values":[],"color":"red"})", "<ok>"},
    };
    for (const auto& [input, error] : cases) EXPECT_EQ(ipc_error(input), error) << input;
}

// No expected text is listed here: the reader of parsed values is the reference. The inputs mix
// good records, record errors, integers past 64 bits, ill-formed UTF-8, a lone surrogate and
// broken syntax.
TEST(IpcReader, TheTextReaderAgreesWithTheParsedValueReader) {
    const char* items[] = {
        R"({"values":[],"name":5})",
        R"({"count":-1,"color":"Red"})",
        R"({"count":1,"name":"n","values":[],"color":{}})",
        R"({"count":1,"name":"n","values":[],"color":{"red":true}})",
        R"({"count":1,"name":"n","values":[]})",
        R"([1,null,"n",[],"red",null,7])",
        R"([1,null])",
        R"( {"count":1,"count":2,"name":"n\u00e9\"","values":[1.5,-0,1e2,-2],"color":{"blue":null},"zz":[[{}]]} )",
        R"({"count":-0,"name":"","values":[18446744073709551616,-9223372036854775809],"color":"green"})",
        R"({"color":"red","name":"a","values":[true]})",
        R"({"count":1,"name":"n","values":[],"color":"red",})",
        R"({"count":1,"name":"n\ud800","values":[],"color":"red"})",
        "{\"count\":1,\"name\":\"\xff\",\"values\":[],\"color\":\"red\"}",
        R"({"count":1} x)",
        "",
    };
    for (const char* text : items) EXPECT_EQ(outcome_from_text<fixture::Item>(text), outcome_from_value<fixture::Item>(text)) << text;

    const std::string deep = R"({"raw":)" + std::string(10000, '[') + std::string(10000, ']') + "}";
    // Holder has no field zz, so these 200 levels sit under an unknown key, whereas the 10000
    // levels above sit in a value that is kept.
    const std::string deep_unread = R"({"zz":)" + std::string(200, '[') + std::string(200, ']') + "}";
    // Keys out of order and a repeated b inside a kept value show whether the text reader orders
    // and replaces nested members as the parsed value does.
    const std::string raw = R"({"raw":{"b":[1,-0,2.5,"x"],"a":{"y":null,"x":true},"b":0}})";
    for (const auto& text : {deep, deep_unread, raw})
        EXPECT_EQ(outcome_from_text<fixture::Holder>(text), outcome_from_value<fixture::Holder>(text)) << text.substr(0, 40);
}

TEST(IpcReader, LaterDuplicateWins) {
    // In this mode a repeat is no error, unlike in read_bytes, which reports a duplicate field.
    auto value = jsonrec::parse_ipc_text(R"({"count":1,"count":2,"name":"n","values":[],"color":{"blue":null}})");
    auto r = jsonrec::read_ipc<fixture::Item>(*value);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->count, 2u);
    EXPECT_EQ(r->color, fixture::Color::blue);
}

TEST(IpcReader, DeepValuesStopAtTheBudget) {
    std::string deep = R"({"raw":)" + std::string(10000, '[') + std::string(10000, ']') + "}";
    auto value = jsonrec::parse_ipc_text(deep);
    // Parsing accepts all 10000 levels; the limit applies only when the value is read into the
    // record, so the error has no position.
    ASSERT_TRUE(value);
    auto r = jsonrec::read_ipc<fixture::Holder>(*value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "recursion limit exceeded");
}

}  // namespace
