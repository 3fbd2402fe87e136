/*
 * Converts between nlohmann values and Node in both directions, and phrases a Node for error
 * messages. Going in, integers are normalised by sign and nesting is held to the reading budget;
 * going out, there is no depth check and repeated keys collapse. The conversions recurse once per
 * container level, and the two nlohmann types share one template for each direction.
 */
#include "jsonrec/node.hpp"

#include <nlohmann/json.hpp>

#include "jsonrec/failure.hpp"
#include "jsonrec/messages.hpp"
#include "jsonrec/source.hpp"

namespace jsonrec {
namespace {

template <class J>
Node convert(const J& v, int depth) {
    Node n;
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        // The node keeps its default state for these, so a discarded value is treated just like
        // null.
        case nlohmann::json::value_t::discarded: break;
        case nlohmann::json::value_t::boolean: n.type = Node::Type::Bool; n.b = v.template get<bool>(); break;
        case nlohmann::json::value_t::number_unsigned: n.type = Node::Type::U64; n.u = v.template get<uint64_t>(); break;
        case nlohmann::json::value_t::number_integer: {
            auto x = v.template get<int64_t>();
            // A signed integer that is not negative is stored as U64, so 5 gives the same node
            // whether nlohmann held it as signed or unsigned. I64 nodes made here are therefore
            // negative.
            if (x >= 0) {
                n.type = Node::Type::U64;
                n.u = static_cast<uint64_t>(x);
            } else {
                n.type = Node::Type::I64;
                n.i = x;
            }
            break;
        }
        case nlohmann::json::value_t::number_float: n.type = Node::Type::F64; n.f = v.template get<double>(); break;
        case nlohmann::json::value_t::string: n.type = Node::Type::String; n.s = v.template get_ref<const std::string&>(); break;
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::binary:
            // The root is at depth 0, so 127 nested containers pass and the 128th, at depth 127,
            // fails. StreamIn's countdown from the same budget stops at the same level. Scalars
            // take no level.
            if (depth + 1 >= kNestingBudget) fail("recursion limit exceeded");
            if (v.is_object()) {
                n.type = Node::Type::Object;
                n.obj.reserve(v.size());
                for (auto it = v.begin(); it != v.end(); ++it) n.obj.emplace_back(it.key(), convert(it.value(), depth + 1));
            } else {
                n.type = Node::Type::Array;
                // Binary data has no counterpart in Node and ends up as an empty array.
                if (v.is_array()) {
                    n.arr.reserve(v.size());
                    for (const auto& e : v) n.arr.push_back(convert(e, depth + 1));
                }
            }
            break;
    }
    return n;
}

}  // namespace

Node node_from_json(const nlohmann::json& value) { return convert(value, 0); }
Node node_from_json(const nlohmann::ordered_json& value) { return convert(value, 0); }

namespace {

template <class J>
J node_to(const Node& n) {
    switch (n.type) {
        case Node::Type::Null: return nullptr;
        case Node::Type::Bool: return n.b;
        case Node::Type::U64: return n.u;
        case Node::Type::I64: return n.i;
        case Node::Type::F64: return n.f;
        case Node::Type::String: return n.s;
        case Node::Type::Array: {
            auto a = J::array();
            for (const auto& e : n.arr) a.push_back(node_to<J>(e));
            return a;
        }
        case Node::Type::Object: {
            auto o = J::object();
            // Assigning by key lets the last of several repeats win. In the ordered form the key
            // keeps its first place: a:1, b:2, a:3 becomes a:3, b:2.
            for (const auto& [k, v] : n.obj) o[k] = node_to<J>(v);
            return o;
        }
    }
    // Reached only if the type holds a value outside the enumeration.
    return nullptr;
}

}  // namespace

nlohmann::ordered_json node_to_json(const Node& n) { return node_to<nlohmann::ordered_json>(n); }
nlohmann::json node_to_sorted_json(const Node& n) { return node_to<nlohmann::json>(n); }

// Scalars are described with their value, arrays and objects by kind alone, so the text does not
// grow with a container's size.
std::string describe(const Node& n) {
    switch (n.type) {
        case Node::Type::Null: return msg::unexpected_null();
        case Node::Type::Bool: return msg::unexpected_bool(n.b);
        case Node::Type::U64: return msg::unexpected_unsigned(n.u);
        case Node::Type::I64: return msg::unexpected_signed(n.i);
        case Node::Type::F64: return msg::unexpected_float(n.f);
        case Node::Type::String: return msg::unexpected_string(n.s);
        case Node::Type::Array: return msg::unexpected_seq();
        case Node::Type::Object: return msg::unexpected_map();
    }
    return "null";
}

}  // namespace jsonrec
