#pragma once
// The JSON a type reads, described as JSON, so another program can check its own idea of a record
// against the C++ one. Each shape is an object with a "type":
//   "string", "number" (every integer and floating type), "boolean", "any" (a value kept as read);
//   "nullable" {"of"}: null or the shape "of" (std::optional);
//   "array" {"items"}; "map" {"values"} (an object with any keys);
//   "enum" {"values"}: one of these strings (a unit enumeration);
//   "record" {"name", "fields": [{"key", "optional", "shape"}], "extra"?}: "optional" when the key may
//     be left out (std::optional fields, fields with a default); "extra" when other keys are kept;
//     described as written (written_shape_of), "optional" when the writer may leave the key out (a field
//     with an omit_if) and "extra" when it writes other keys;
//   "tagged" {"name", "tag", "variants": [{"name", "fields"}]}: an object whose key "tag" names the variant;
//   "ref" {"name"}: the record or tagged enumeration of that name, already being described further out.
// A codec of its own may say what it reads with `template <class Scope> static nlohmann::ordered_json shape(Scope&)`,
// and what it writes too where that differs (the scope's `written`).
#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "jsonrec/codec.hpp"

namespace jsonrec {

// The records and tagged enumerations being described, outermost first: a type that contains itself
// is described once and referred to inside.
struct ShapeScope {
    std::set<std::string_view> open;
    bool written = false;  // what the writer writes rather than what the reader takes
};

namespace detail {

inline nlohmann::ordered_json simple_shape(std::string_view type) { return {{"type", type}}; }

template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {
    using mapped = T;
};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {
    using element = T;
};

template <class F>
nlohmann::ordered_json field_shape(const F& f, ShapeScope& scope) {
    using Member = typename F::Member;
    using FieldCodec = typename F::CodecT;
    nlohmann::ordered_json shape;
    if constexpr (requires { FieldCodec::shape(scope); })
        shape = FieldCodec::shape(scope);
    else
        shape = shape_of<Member>(scope);
    const bool optional = scope.written ? f.omit != nullptr : f.presence != Presence::Required;
    return {{"key", f.key}, {"optional", optional}, {"shape", std::move(shape)}};
}

template <class T>
nlohmann::ordered_json fields_shape(ShapeScope& scope) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    std::apply([&](const auto&... f) { (out.push_back(field_shape(f, scope)), ...); }, Record<T>::fields);
    return out;
}

template <class T, std::size_t... I>
nlohmann::ordered_json variants_shape(ShapeScope& scope, std::index_sequence<I...>) {
    using V = typename T::base;
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    (out.push_back({{"name", Tagged<T>::names[I]}, {"fields", fields_shape<std::variant_alternative_t<I, V>>(scope)}}), ...);
    return out;
}

}  // namespace detail

template <class T>
nlohmann::ordered_json shape_of(ShapeScope& scope) {
    if constexpr (requires { Codec<T>::shape(scope); }) {
        return Codec<T>::shape(scope);
    } else if constexpr (std::is_same_v<T, bool>) {
        return detail::simple_shape("boolean");
    } else if constexpr (std::is_arithmetic_v<T>) {
        return detail::simple_shape("number");
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Path>) {
        return detail::simple_shape("string");
    } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json> || std::is_same_v<T, Node>) {
        return detail::simple_shape("any");
    } else if constexpr (is_optional<T>::value) {
        return {{"type", "nullable"}, {"of", shape_of<typename T::value_type>(scope)}};
    } else if constexpr (detail::is_vector<T>::value) {
        return {{"type", "array"}, {"items", shape_of<typename detail::is_vector<T>::element>(scope)}};
    } else if constexpr (detail::is_string_map<T>::value) {
        return {{"type", "map"}, {"values", shape_of<typename detail::is_string_map<T>::mapped>(scope)}};
    } else if constexpr (IsUnitEnum<T>) {
        nlohmann::ordered_json values = nlohmann::ordered_json::array();
        for (std::string_view n : UnitEnum<T>::names) values.push_back(n);
        return {{"type", "enum"}, {"values", std::move(values)}};
    } else if constexpr (IsRecord<T> || IsTagged<T>) {
        constexpr std::string_view name = [] {
            if constexpr (IsRecord<T>)
                return Record<T>::name;
            else
                return Tagged<T>::name;
        }();
        if (!scope.open.insert(name).second) return {{"type", "ref"}, {"name", name}};
        nlohmann::ordered_json out;
        if constexpr (IsRecord<T>) {
            out = {{"type", "record"}, {"name", name}, {"fields", detail::fields_shape<T>(scope)}};
            if constexpr (HasExtra<Record<T>>) {
                using Extra = std::remove_cvref_t<decltype(std::declval<T&>().*(Record<T>::extra))>;
                out["extra"] = shape_of<typename Extra::mapped_type>(scope);
            }
        } else {
            out = {{"type", "tagged"},
                   {"name", name},
                   {"tag", Tagged<T>::tag_key},
                   {"variants", detail::variants_shape<T>(scope, std::make_index_sequence<Tagged<T>::names.size()>{})}};
        }
        scope.open.erase(name);
        return out;
    } else {
        static_assert(sizeof(T) == 0, "no JSON shape for this type: give its codec a shape(Scope&)");
    }
}

template <class T>
nlohmann::ordered_json shape_of() {
    ShapeScope scope;
    return shape_of<T>(scope);
}

// The JSON the writer makes of a T: every field is written, null for none, unless its omit_if leaves it out.
template <class T>
nlohmann::ordered_json written_shape_of() {
    ShapeScope scope;
    scope.written = true;
    return shape_of<T>(scope);
}

}  // namespace jsonrec
