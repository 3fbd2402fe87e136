// The command surface's value mode: keys in ascending byte order, later duplicates win, no positions.
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

std::string ipc_error(std::string_view text) {
    auto value = jsonrec::parse_ipc_text(text);
    if (!value) return "parse: " + value.error();
    auto r = jsonrec::read_ipc<fixture::Item>(*value);
    return r ? std::string("<ok>") : r.error();
}

TEST(IpcReader, ErrorTexts) {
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

TEST(IpcReader, LaterDuplicateWins) {
    auto value = jsonrec::parse_ipc_text(R"({"count":1,"count":2,"name":"n","values":[],"color":{"blue":null}})");
    auto r = jsonrec::read_ipc<fixture::Item>(*value);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->count, 2u);
    EXPECT_EQ(r->color, fixture::Color::blue);
}

TEST(IpcReader, DeepValuesStopAtTheBudget) {
    std::string deep = R"({"raw":)" + std::string(10000, '[') + std::string(10000, ']') + "}";
    auto value = jsonrec::parse_ipc_text(deep);
    ASSERT_TRUE(value);
    auto r = jsonrec::read_ipc<fixture::Holder>(*value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "recursion limit exceeded");
}

}  // namespace
