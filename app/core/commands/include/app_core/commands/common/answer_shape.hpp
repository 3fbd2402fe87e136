#pragma once
// What a command answers, described as JSON (jsonrec/shape.hpp) so the interface's reading of each
// answer can be checked against it. A body says what it answers by returning std::expected<T, E>: on
// success the record T as its codec writes it (void: null; Binary: raw bytes). A body that builds its
// answer as a JSON value says nothing of its shape.
#include <nlohmann/json.hpp>

#include <expected>
#include <type_traits>
#include <variant>

#include "jsonrec/shape.hpp"

namespace app_core::commands {

struct Binary;  // a raw byte answer (registry.hpp)

using AnswerShape = nlohmann::ordered_json (*)();

namespace detail {
template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};
}  // namespace detail

// A JSON value or an answer already made (the Value variant) is no record: it says nothing.
template <class R>
struct TypedReply : std::false_type {};
template <class T, class E>
    requires(!std::is_same_v<T, nlohmann::ordered_json> && !std::is_same_v<T, nlohmann::json> && !detail::is_variant<T>::value)
struct TypedReply<std::expected<T, E>> : std::true_type {
    using type = T;
};

template <class T>
nlohmann::ordered_json answer_shape() {
    if constexpr (std::is_void_v<T>)
        return {{"type", "null"}};
    else if constexpr (std::is_same_v<T, Binary>)
        return {{"type", "bytes"}};
    else
        return jsonrec::written_shape_of<T>();
}

// The shape of what a body returning R answers; null for one that does not say.
template <class R>
constexpr AnswerShape answer_shape_of() {
    if constexpr (TypedReply<R>::value)
        return &answer_shape<typename TypedReply<R>::type>;
    else
        return nullptr;
}

}  // namespace app_core::commands
