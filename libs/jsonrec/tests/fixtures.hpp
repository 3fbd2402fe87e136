/*
 * Defines small records, with the descriptions that let the jsonrec layer read, write and describe
 * them, for tests to share. Each plain struct holds the data and its default values, while a
 * matching Record or UnitEnum specialization lists the JSON names. A Record ties each key to a
 * member pointer, and the order of that list is both the order of writing and the position of each
 * value in the array form. The specializations sit outside the fixture namespace because they
 * specialize templates of jsonrec.
 */
#pragma once
// Small record types that exercise every rule of the layer.
#include <optional>
#include <string>
#include <vector>

#include "jsonrec/jsonrec.hpp"

namespace fixture {

// The numeric values index the names array of UnitEnum, so a new or moved enumerator needs the
// same change there.
enum class Color : uint8_t { red, green, blue };
enum class Pair : uint8_t { yes, no };

// Tests build this by position, as in Item{7, 0.5f, "n", ...}, so moving a member breaks them or
// silently changes their meaning.
struct Item {
    uint32_t count = 0;
    std::optional<float> ratio;
    std::string name;
    std::vector<uint32_t> values;
    Color color = Color::red;
    std::optional<uint32_t> owner;  // default in both forms
    bool operator==(const Item&) const = default;
};

// One member for each number width whose limits are tested: 256 is refused for small, and
// 18446744073709551615 is the largest size.
struct Wide {
    int64_t when = 0;
    uint64_t size = 0;
    double precise = 0;
    float rough = 0;
    uint8_t small = 0;
    bool operator==(const Wide&) const = default;
};

// Keeps whatever value stands under raw, which makes it the record for nesting depth tests.
struct Holder {
    nlohmann::ordered_json raw;
    bool operator==(const Holder&) const = default;
};

struct Inner {
    std::string label;
    bool operator==(const Inner&) const = default;
};
struct Outer {
    Inner inner;
    std::vector<Inner> more;
    bool operator==(const Outer&) const = default;
};

}  // namespace fixture

template <>
struct jsonrec::UnitEnum<fixture::Color> {
    static constexpr std::array<std::string_view, 3> names{"red", "green", "blue"};
};
template <>
struct jsonrec::UnitEnum<fixture::Pair> {
    static constexpr std::array<std::string_view, 2> names{"yes", "no"};
};
// Only owner is marked with_default, yet ratio may be left out of an object too, because its type
// is optional. In the array form ratio needs its place, while owner, being last, may be dropped.
template <>
struct jsonrec::Record<fixture::Item> {
    using T = fixture::Item;
    static constexpr std::string_view name = "struct Item";
    static constexpr auto fields =
        std::make_tuple(field("count", &T::count), field("ratio", &T::ratio), field("name", &T::name),
                        field("values", &T::values), field("color", &T::color), field("owner", &T::owner).with_default());
};
template <>
struct jsonrec::Record<fixture::Wide> {
    using T = fixture::Wide;
    static constexpr std::string_view name = "struct Wide";
    static constexpr auto fields =
        std::make_tuple(field("when", &T::when), field("size", &T::size), field("precise", &T::precise),
                        field("rough", &T::rough), field("small", &T::small));
};
template <>
struct jsonrec::Record<fixture::Holder> {
    using T = fixture::Holder;
    static constexpr std::string_view name = "struct Holder";
    static constexpr auto fields = std::make_tuple(field("raw", &T::raw).with_default());
};
template <>
struct jsonrec::Record<fixture::Inner> {
    using T = fixture::Inner;
    static constexpr std::string_view name = "struct Inner";
    static constexpr auto fields = std::make_tuple(field("label", &T::label));
};
template <>
struct jsonrec::Record<fixture::Outer> {
    using T = fixture::Outer;
    static constexpr std::string_view name = "struct Outer";
    static constexpr auto fields = std::make_tuple(field("inner", &T::inner), field("more", &T::more));
};
