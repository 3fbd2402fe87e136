#pragma once
// An already-read JSON value: the command surface's parsed arguments (keys in ascending byte order,
// each once) or a value buffered while a tagged record is read (keys in document order, repeats kept).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace jsonrec {

struct NodeMember;

struct Node {
    enum class Type : uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };
    Type type = Type::Null;
    bool b = false;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
    std::string s;
    std::vector<Node> arr;
    std::vector<NodeMember> obj;

    bool operator==(const Node&) const = default;
};

struct NodeMember {
    std::string first;
    Node second;

    bool operator==(const NodeMember&) const = default;
};

// Converts a parsed value; nesting deeper than the reading budget fails with "recursion limit exceeded".
Node node_from_json(const nlohmann::json& value);
Node node_from_json(const nlohmann::ordered_json& value);
nlohmann::ordered_json node_to_json(const Node& node);
// The same with every object's members in ascending byte order of their keys, a later repeat winning.
nlohmann::json node_to_sorted_json(const Node& node);

// The description of a value in "invalid type" texts ("integer `5`", "map", ...).
std::string describe(const Node& node);

}  // namespace jsonrec
