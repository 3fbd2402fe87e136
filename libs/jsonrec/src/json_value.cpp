/*
 * Replays in-memory JSON trees, both the library's own Node and the two nlohmann value types, as
 * calls on a Writer, and parses text into a key-sorted nlohmann value with failures handed back as
 * a string. The Writer does the separating, indenting and escaping, so a walk only has to announce
 * an element before its value and a key before its value. Both walks recurse once per nesting
 * level and set no depth limit of their own.
 */
#include <nlohmann/json.hpp>

#include "jsonrec/jsonrec.hpp"

namespace jsonrec {

namespace {

template <class J>
void write_json(Writer& w, const J& v) {
    using T = typename J::value_t;
    switch (v.type()) {
        // Discarded and binary values have no JSON form, so they come out as null and the document
        // stays well formed.
        case T::null:
        case T::discarded:
        case T::binary: w.null(); break;
        case T::boolean: w.boolean(v.template get<bool>()); break;
        case T::number_unsigned: w.u64(v.template get<uint64_t>()); break;
        case T::number_integer: w.i64(v.template get<int64_t>()); break;
        case T::number_float: w.f64(v.template get<double>()); break;
        case T::string: w.string(v.template get_ref<const std::string&>()); break;
        case T::array:
            w.begin_array();
            for (const auto& e : v) {
                w.element();
                write_json(w, e);
            }
            w.end_array();
            break;
        case T::object:
            w.begin_object();
            // Members follow the container's own order: sorted by key for json, insertion order
            // for ordered_json.
            for (auto it = v.begin(); it != v.end(); ++it) {
                w.key(it.key());
                write_json(w, it.value());
            }
            w.end_object();
            break;
    }
}

}  // namespace

void Codec<Node>::write(Writer& w, const Node& v) {
    switch (v.type) {
        case Node::Type::Null: w.null(); break;
        case Node::Type::Bool: w.boolean(v.b); break;
        case Node::Type::U64: w.u64(v.u); break;
        case Node::Type::I64: w.i64(v.i); break;
        case Node::Type::F64: w.f64(v.f); break;
        case Node::Type::String: w.string(v.s); break;
        case Node::Type::Array:
            w.begin_array();
            for (const auto& e : v.arr) {
                w.element();
                write(w, e);
            }
            w.end_array();
            break;
        case Node::Type::Object:
            w.begin_object();
            // Repeated keys held in the node are written again as they stand; nothing is merged
            // here.
            for (const auto& m : v.obj) {
                w.key(m.first);
                write(w, m.second);
            }
            w.end_object();
            break;
    }
}

void Codec<nlohmann::ordered_json>::write(Writer& w, const nlohmann::ordered_json& v) { write_json(w, v); }
void Codec<nlohmann::json>::write(Writer& w, const nlohmann::json& v) { write_json(w, v); }

std::expected<nlohmann::json, std::string> parse_ipc_text(std::string_view text) {
    try {
        // A repeated key keeps its last value, and empty text is a parse error like other
        // malformed input.
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace jsonrec
