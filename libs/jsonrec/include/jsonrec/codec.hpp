/*
 * Turns C++ values into JSON and back through stateless codecs picked at compile time from the
 * static type. A read peeks at the next kind, refuses a wrong one with a message naming what was
 * expected, then fills the caller's object in place, recursing into members and elements; the
 * position lives in the input object, and writes mirror this through the Writer. Records look up
 * each key in a table of per-field readers and settle missing fields once the object is closed.
 * Tagged enumerations first set the tag apart, then read the remaining members as the chosen
 * alternative from a buffered tree.
 */
#pragma once
// How each C++ type maps onto JSON. Records, unit enumerations and tagged enumerations are declared
// by specialising Record<T>, UnitEnum<T> and Tagged<T>; one generic reader serves both input modes
// (StreamIn: file bytes, TreeIn: an already-read value) and one writer both output forms.
#include <nlohmann/json.hpp>

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "jsonrec/failure.hpp"
#include "jsonrec/messages.hpp"
#include "jsonrec/node.hpp"
#include "jsonrec/source.hpp"
#include "jsonrec/stream_in.hpp"
#include "jsonrec/tree_in.hpp"
#include "jsonrec/writer.hpp"

namespace jsonrec {

// A path as text: read like a string, refused on writing when it is not valid UTF-8.
struct Path : std::string {
    using std::string::string;
    Path() = default;
    // Needed beside the inherited constructors, because inheriting leaves out the base's own copy
    // and move constructors; without it a finished std::string would not convert to a Path.
    Path(std::string s) : std::string(std::move(s)) {}
    // Implicit, unlike std::string's own constructor from a view, so a view can be passed where a
    // Path is wanted.
    Path(std::string_view s) : std::string(s) {}
};

template <class T>
struct Record;  // static constexpr std::string_view name ("struct X"); static constexpr auto fields
// Optional members of Record<T>:
//   static constexpr auto extra = &T::extra;  // a std::map<std::string, V>: members whose key is no
//                                             // field are read into it (a later repeat wins) and
//                                             // written back in key order; the array form is refused
//   static constexpr size_t extra_after = K;  // where the writer puts them: after the first K fields
//                                             // (default: after the last one)
//   static void after_read(T&);
template <class T>
struct UnitEnum;  // static constexpr std::array<std::string_view, N> names (declared order = enum values 0..N-1)
// names must list one entry per alternative, in the order of Alts: the position in names is the
// variant index both on reading and on writing.
template <class T>
struct Tagged;  // name, tag_key, names; T derives from TaggedVariant<Alts...>

// Being a class of its own, each T can carry its own Tagged<T>, while T::base gives the codec the
// plain variant behind it. The inherited constructors let a T be built straight from one of its
// alternatives.
template <class... Alts>
struct TaggedVariant : std::variant<Alts...> {
    using base = std::variant<Alts...>;
    using base::base;
    TaggedVariant() = default;
};

// Without a specialisation Record<T> is incomplete, so the test is simply false. The
// specialisation must therefore stand before the first use of Codec<T>; the same goes for the
// enumeration concepts below.
template <class T>
concept IsRecord = requires { Record<T>::fields; Record<T>::name; };
// Takes the Record<T> specialisation, not T itself, so a data member of T called extra does not
// count by itself.
template <class R>
concept HasExtra = requires { R::extra; };
template <class T>
concept IsUnitEnum = requires { UnitEnum<T>::names; };
template <class T>
concept IsTagged = requires { Tagged<T>::names; Tagged<T>::tag_key; typename T::base; };

// Only declared, so a type with no matching specialisation fails to compile when it is read or
// written. A type meeting two of the record, unit and tagged concepts would be ambiguous, as none
// of them is stricter than another.
template <class T>
struct Codec;

// What a type reads, described as JSON (shape.hpp); a codec of its own may say it with a
// `template <class Scope> static nlohmann::ordered_json shape(Scope&)`.
struct ShapeScope;
template <class T>
nlohmann::ordered_json shape_of(ShapeScope& scope);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// ---- fields -------------------------------------------------------------------------------------

enum class Presence : uint8_t {
    Required,  // missing: "missing field `x`" / length error
    Optional,  // std::optional: none when left out of an object; required in the array form
    Default,   // takes its default in both forms
};

// Describes one member of a record. The codec is part of the type rather than a stored value, so a
// record's fields form a tuple of different types, and the modifiers return changed copies that
// can be chained in a constant expression.
template <class C, class M, class Cd = Codec<M>>
struct Field {
    using Class = C;
    using Member = M;
    using CodecT = Cd;
    std::string_view key;
    M C::*member;
    Presence presence;
    M (*make_default)() = nullptr;  // Default presence; nullptr means M{}
    bool (*omit)(const M&) = nullptr;  // the writer leaves the member out when this holds

    constexpr Field with_default() const {
        Field f = *this;
        f.presence = Presence::Default;
        return f;
    }
    // A member with this presence is set from make() when it is left out; make must be a plain
    // function or a lambda without captures, as only a function pointer is kept.
    constexpr Field with_default(M (*make)()) const {
        Field f = *this;
        f.presence = Presence::Default;
        f.make_default = make;
        return f;
    }
    // Affects writing only. A field that is still Required and was left out this way is missing
    // when the text is read back, so pair it with a default or an optional member.
    constexpr Field omit_if(bool (*pred)(const M&)) const {
        Field f = *this;
        f.omit = pred;
        return f;
    }
    // Changes how the member is read and written without changing its C++ type. The result is a
    // different Field type, so the settings made so far are copied over one by one, in declaration
    // order.
    template <class Other>
    constexpr Field<C, M, Other> codec() const {
        return {key, member, presence, make_default, omit};
    }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
    // Presence follows from the member's type: a std::optional member may be left out of an
    // object, while anything else is required until with_default says otherwise.
    return {key, member, is_optional<M>::value ? Presence::Optional : Presence::Required};
}

// ---- entry points used inside the layer -----------------------------------------------------------

template <class T, class In>
void read_value(In& in, T& out) {
    // Goes by the type alone. A codec chosen on a Field or passed as ElemCodec is called directly
    // instead, so map values and extra members, which come through here, use their type's own
    // codec.
    Codec<T>::read(in, out);
}
template <class T>
void write_value(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

// ---- scalars --------------------------------------------------------------------------------------

template <class I>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<I, uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, int8_t>) return "i8";
    else if constexpr (std::is_same_v<I, int16_t>) return "i16";
    else if constexpr (std::is_same_v<I, int32_t>) return "i32";
    else return "i64";
}

template <class I, class Name>
struct IntegerCodec {
    template <class In>
    static void read(In& in, I& out) {
        constexpr std::string_view expecting = Name::value;
        if (in.peek() != Kind::Number) in.fail_invalid_type(expecting);
        Number n = in.read_number();
        switch (n.type) {
            case Number::Type::U64:
                // Both sides are compared as unsigned 64-bit, so no narrowing happens before the
                // test. For an int8_t the bound is 127: 127 passes and 200 is refused as an
                // invalid value.
                if (n.u > static_cast<uint64_t>(std::numeric_limits<I>::max()))
                    in.fail_here(msg::invalid_value(msg::unexpected_unsigned(n.u), expecting));
                out = static_cast<I>(n.u);
                return;
            case Number::Type::I64:
                // Whatever arrives as I64 is refused for an unsigned target. For a signed one only
                // the lower bound is tested, which relies on the input handing over non-negative
                // numbers as U64, where the upper bound is checked.
                if constexpr (std::is_unsigned_v<I>) {
                    in.fail_here(msg::invalid_value(msg::unexpected_signed(n.i), expecting));
                } else {
                    if (n.i < static_cast<int64_t>(std::numeric_limits<I>::min()))
                        in.fail_here(msg::invalid_value(msg::unexpected_signed(n.i), expecting));
                    out = static_cast<I>(n.i);
                }
                return;
            // Refused as a wrong type whatever its value, so a number the input classed as a float
            // does not become an integer even when it has no fraction.
            case Number::Type::F64: in.fail_here(msg::invalid_type(msg::unexpected_float(n.f), expecting));
        }
    }
    static void write(Writer& w, I v) {
        if constexpr (std::is_signed_v<I>)
            w.i64(v);
        else
            w.u64(v);
    }
};

template <class I>
struct IntName {
    static constexpr std::string_view value = int_name<I>();
};
struct UsizeName {
    static constexpr std::string_view value = "usize";
};

// bool counts as integral in C++, but it is read from true and false rather than from a number, so
// it is kept out of this specialisation.
template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> : IntegerCodec<I, IntName<I>> {};

// An unsigned 64-bit count that error texts name "usize".
using UsizeCodec = IntegerCodec<uint64_t, UsizeName>;

template <class F>
struct FloatCodec {
    template <class In>
    static void read(In& in, F& out) {
        constexpr std::string_view expecting = std::is_same_v<F, float> ? "f32" : "f64";
        if (in.peek() != Kind::Number) in.fail_invalid_type(expecting);
        Number n = in.read_number();
        double d = n.type == Number::Type::U64   ? static_cast<double>(n.u)
                   : n.type == Number::Type::I64 ? static_cast<double>(n.i)
                                                 : n.f;
        // The detour through a double can round twice. For 2^60 + 2^36 + 1 the double drops the 1,
        // leaving an exact tie that rounds down to 2^60, while the direct cast gives the nearer
        // 2^60 + 2^37.
        if constexpr (std::is_same_v<F, float>) {
            // Integers go straight to the nearest 32-bit value rather than through a double.
            if (n.type == Number::Type::U64)
                out = static_cast<float>(n.u);
            else if (n.type == Number::Type::I64)
                out = static_cast<float>(n.i);
            else
                out = static_cast<float>(d);
        } else {
            out = d;
        }
    }
    static void write(Writer& w, F v) {
        if constexpr (std::is_same_v<F, float>)
            w.f32(v);
        else
            w.f64(v);
    }
};
template <>
struct Codec<float> : FloatCodec<float> {};
template <>
struct Codec<double> : FloatCodec<double> {};

template <>
struct Codec<bool> {
    template <class In>
    static void read(In& in, bool& out) {
        Kind k = in.peek();
        if (k != Kind::True && k != Kind::False) in.fail_invalid_type("a boolean");
        out = in.read_bool();
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
    template <class In>
    static void read(In& in, std::string& out) {
        if (in.peek() != Kind::String) in.fail_invalid_type("a string");
        in.read_string(out);
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<Path> {
    template <class In>
    static void read(In& in, Path& out) {
        if (in.peek() != Kind::String) in.fail_invalid_type("path string");
        in.read_string(out);
    }
    static void write(Writer& w, const Path& v) { w.path(v); }
};

// Any JSON value, kept as it was read (document order in files).
template <>
struct Codec<nlohmann::ordered_json> {
    template <class In>
    static void read(In& in, nlohmann::ordered_json& out) {
        out = node_to_json(in.read_node());
    }
    static void write(Writer& w, const nlohmann::ordered_json& v);
};

// Any JSON value exactly as it was read: members in document order, repeats kept.
template <>
struct Codec<Node> {
    template <class In>
    static void read(In& in, Node& out) {
        out = in.read_node();
    }
    static void write(Writer& w, const Node& v);
};

// Any JSON value with the members of every object in ascending byte order of their keys (a later
// repeat wins).
template <>
struct Codec<nlohmann::json> {
    template <class In>
    static void read(In& in, nlohmann::json& out) {
        out = node_to_sorted_json(in.read_node());
    }
    static void write(Writer& w, const nlohmann::json& v);
};

// ---- containers -----------------------------------------------------------------------------------

// An optional value: null is none. The element codec can be chosen (e.g. an optional path).
template <class T, class ElemCodec = Codec<T>>
struct OptionalCodec {
    template <class In>
    static void read(In& in, std::optional<T>& out) {
        // Null is taken here before the element codec sees it, so an element type that itself
        // accepts null cannot receive one: in an optional of an optional, null means the outer one
        // is empty.
        if (in.peek() == Kind::Null) {
            in.read_null();
            out.reset();
            return;
        }
        // The element is built by default and then filled in place, so T needs a default
        // constructor and an earlier value in out does not show through.
        out.emplace();
        ElemCodec::read(in, *out);
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v)
            ElemCodec::write(w, *v);
        else
            w.null();
    }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T, Codec<T>> {};

template <class T, class ElemCodec = Codec<T>>
struct ListCodec {
    template <class In>
    static void read(In& in, std::vector<T>& out) {
        if (in.peek() != Kind::Array) in.fail_invalid_type("a sequence");
        // The list replaces what out held rather than adding to it.
        out.clear();
        in.enter_array();
        bool first = true;
        while (in.next_element(first)) {
            out.emplace_back();
            ElemCodec::read(in, out.back());
        }
        in.leave_array();
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& e : v) {
            w.element();
            ElemCodec::write(w, e);
        }
        w.end_array();
    }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<T> {};

template <class T>
struct Codec<std::map<std::string, T>> {
    template <class In>
    static void read(In& in, std::map<std::string, T>& out) {
        if (in.peek() != Kind::Object) in.fail_invalid_type("a map");
        out.clear();
        in.enter_object();
        bool first = true;
        std::string_view key;
        while (in.next_key(first, key)) {
            // The view from next_key may point into room that reading the value uses again, so the
            // key is copied before going on.
            std::string owned(key);
            in.colon();
            // Each value starts fresh and is assigned whole, so a repeated key replaces the
            // earlier value instead of merging with it.
            T value{};
            read_value(in, value);
            out[std::move(owned)] = std::move(value);
        }
        in.leave_object();
    }
    static void write(Writer& w, const std::map<std::string, T>& v) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            write_value(w, e);
        }
        w.end_object();
    }
};

// ---- unit enumerations ----------------------------------------------------------------------------

template <class E>
    requires IsUnitEnum<E>
std::optional<E> enum_from_name(std::string_view name) {
    const auto& names = UnitEnum<E>::names;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

template <class E>
    requires IsUnitEnum<E>
std::string_view enum_name(E v) {
    // The index is not checked: v must be one of the declared values, numbered from 0 without gaps
    // in the order of names.
    return UnitEnum<E>::names[static_cast<size_t>(v)];
}

template <class E>
    requires IsUnitEnum<E>
struct Codec<E> {
    template <class In>
    static E lookup(In& in, const std::string& name) {
        auto v = enum_from_name<E>(name);
        if (!v) in.fail_here(msg::unknown_variant(name, UnitEnum<E>::names));
        return *v;
    }

    // Accepts the bare name or an object with the name as its single key and null as its value, so
    // "a" and {"a": null} read alike. An already-read value is examined as a node, while file
    // bytes are taken step by step.
    template <class In>
    static void read(In& in, E& out) {
        if constexpr (In::kIpc) {
            const Node& n = in.current();
            if (n.type == Node::Type::String) {
                out = lookup(in, n.s);
                return;
            }
            if (n.type != Node::Type::Object) in.fail_here(msg::invalid_type(describe(n), "string or map"));
            if (n.obj.size() != 1) in.fail_here(msg::invalid_value("map", "map with a single key"));
            // The name is settled before the value is looked at, so an unknown name with a wrong
            // value is reported as an unknown variant. The stream branch keeps the same order.
            out = lookup(in, n.obj[0].first);
            if (n.obj[0].second.type != Node::Type::Null)
                in.fail_here(msg::invalid_type(describe(n.obj[0].second), "unit"));
        } else {
            Kind k = in.peek();
            std::string name;
            if (k == Kind::String) {
                in.read_string(name);
                out = lookup(in, name);
                return;
            }
            if (k == Kind::End) in.fail_peek("EOF while parsing a value");
            if (k != Kind::Object) in.fail_peek("expected value");
            in.enter_object();
            if (in.peek() != Kind::String) in.fail_invalid_type("variant identifier");
            in.read_string(name);
            out = lookup(in, name);
            in.colon();
            if (in.peek() != Kind::Null) in.fail_invalid_type("unit");
            in.read_null();
            in.leave_enum_object();
        }
    }
    static void write(Writer& w, E v) { w.string(enum_name(v)); }
};

// ---- records --------------------------------------------------------------------------------------

namespace detail {

template <class R>
constexpr size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(R::fields)>>;

// The fields differ in type and so cannot be looped over; copying the keys into one array lets
// find_key search them with a run-time index.
template <class R, size_t... I>
constexpr auto keys_of(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(R::fields).key...};
}

template <class R>
constexpr auto keys = keys_of<R>(std::make_index_sequence<field_count<R>>{});

// Whether every field name is printable ASCII that needs no escape, so the writer copies it as it is.
template <class R>
constexpr bool plain_keys = [] {
    // Bytes from 0x80 up are refused whether char is signed or not: as signed they are negative
    // and fall below 0x20, as unsigned they lie above 0x7e.
    for (std::string_view k : keys<R>)
        for (char c : k)
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    return true;
}();

// `hint`: where to look first. Files keep the declared order, so the field after the last one read is
// nearly always the next.
template <class R>
int find_key(std::string_view key, size_t hint = 0) {
    const auto& ks = keys<R>;
    // The hint may be one past the last field, as it is after that field was read, so it is
    // bounded before use. A wrong hint costs only the full search below.
    if (hint < ks.size() && ks[hint] == key) return static_cast<int>(hint);
    for (size_t i = 0; i < ks.size(); ++i)
        if (ks[i] == key) return static_cast<int>(i);
    return -1;
}

template <class F>
void set_default(const F& f, typename F::Class& out) {
    if (f.make_default)
        out.*(f.member) = f.make_default();
    else
        out.*(f.member) = typename F::Member{};
}

// One instance exists per field, all with the same signature, which lets the table from
// field_readers turn a run-time index into a call with the right member type and codec.
template <class R, class T, class In, size_t I>
void read_field(In& in, T& out) {
    constexpr auto f = std::get<I>(R::fields);
    using F = std::remove_cvref_t<decltype(f)>;
    F::CodecT::read(in, out.*(f.member));
}

template <class R, class T, class In, size_t... I>
constexpr auto field_readers(std::index_sequence<I...>) {
    return std::array<void (*)(In&, T&), sizeof...(I)>{&read_field<R, T, In, I>...};
}

// Goes through the fields in declared order, so with several required ones missing the first
// declared is named. An absent Optional member is left as it stood in out, which is none for a
// freshly made record.
template <class R, class T, class In, size_t... I>
void apply_missing(In& in, T& out, const std::bitset<field_count<R> + 1>& seen, std::index_sequence<I...>) {
    [[maybe_unused]] auto one = [&](auto f, size_t i) {
        if (seen[i]) return;
        if (f.presence == Presence::Required) in.fail_here(msg::missing_field(f.key));
        if (f.presence == Presence::Default) set_default(f, out);
    };
    (one(std::get<I>(R::fields), I), ...);
}

// Takes one element per field in declared order. With two required fields and a third that has a
// default, [1, 2] fills the first two and defaults the third, while [1] fails at index 1.
template <class R, class T, class In, size_t... I>
void read_positional(In& in, T& out, std::index_sequence<I...>) {
    bool first = true;
    bool ended = false;
    [[maybe_unused]] auto one = [&](auto f, size_t i, auto reader) {
        // Once the array has ended, next_element is not asked again; the remaining fields only
        // take their default or fail. An Optional field fails here too, since only Default is let
        // through.
        if (!ended && in.next_element(first)) {
            reader(in, out);
            return;
        }
        ended = true;
        if (f.presence == Presence::Default) {
            set_default(f, out);
            return;
        }
        in.fail_after_close(msg::invalid_length(i, msg::length_text(R::name, field_count<R>)));
    };
    (one(std::get<I>(R::fields), I, &read_field<R, T, In, I>), ...);
}

// A result equal to the field count stands for "after the last field".
template <class R>
constexpr size_t extra_position() {
    if constexpr (requires { R::extra_after; })
        return R::extra_after;
    else
        return field_count<R>;
}

template <class R, class T, class In>
void read_extra(In& in, T& out, std::string key) {
    auto& extra = out.*(R::extra);
    typename std::remove_cvref_t<decltype(extra)>::mapped_type value{};
    read_value(in, value);
    extra.insert_or_assign(std::move(key), std::move(value));
}

template <class T>
void write_extra(Writer& w, const T& v) {
    using R = Record<T>;
    if constexpr (HasExtra<R>) {
        for (const auto& [k, e] : v.*(R::extra)) {
            // A key that is also a field would be written twice and make the text unreadable.
            if (find_key<R>(k) >= 0) continue;
            w.key(k);
            write_value(w, e);
        }
    }
}

template <class T>
void write_fields(Writer& w, const T& v) {
    using R = Record<T>;
    // With extra_after = 2 and three fields, the order is first, second, extras, third.
    constexpr size_t extra_at = extra_position<R>();
    size_t index = 0;
    std::apply(
        [&](const auto&... f) {
            [[maybe_unused]] auto one = [&](const auto& fd) {
                using F = std::remove_cvref_t<decltype(fd)>;
                // Counted before the omit test, so a field that is left out still holds its place
                // and the extras do not shift.
                if (index++ == extra_at) write_extra(w, v);
                const auto& value = v.*(fd.member);
                if (fd.omit && fd.omit(value)) return;
                if constexpr (plain_keys<R>)
                    w.plain_key(fd.key);
                else
                    w.key(fd.key);
                F::CodecT::write(w, value);
            };
            (one(f), ...);
        },
        R::fields);
    // The loop reaches only positions below the field count, so extras placed at the end, or in a
    // record without fields, are written here.
    if (extra_at >= field_count<R>) write_extra(w, v);
}

}  // namespace detail

// Members are filled directly in out, so after a failure it may hold a mix of old and new values
// and should not be used.
template <class T>
    requires IsRecord<T>
struct Codec<T> {
    template <class In>
    static void read(In& in, T& out) {
        using R = Record<T>;
        constexpr size_t N = detail::field_count<R>;
        using Seq = std::make_index_sequence<N>;
        Kind k = in.peek();
        if (k == Kind::Object) {
            static constexpr auto readers = detail::field_readers<R, T, In>(Seq{});
            in.enter_object();
            // The extra bit is not used by a field, whose indexes end at N - 1.
            std::bitset<N + 1> seen;
            bool first = true;
            std::string_view key;
            size_t hint = 0;
            while (in.next_key(first, key)) {
                int idx = detail::find_key<R>(key, hint);
                if (idx < 0) {
                    if constexpr (HasExtra<R>) {
                        std::string owned(key);  // the value's own strings may reuse the key's room
                        in.colon();
                        detail::read_extra<R>(in, out, std::move(owned));
                    } else {
                        in.colon();
                        in.skip_value();
                    }
                    continue;
                }
                // Only declared fields are refused when repeated; an unknown key may recur, being
                // skipped or, with extra, overwritten.
                if (seen[static_cast<size_t>(idx)]) in.fail_here(msg::duplicate_field(key));
                in.colon();
                readers[static_cast<size_t>(idx)](in, out);
                seen[static_cast<size_t>(idx)] = true;
                // Reading field 1 makes field 2 the first guess. An unknown key leaves the hint
                // alone, so one in the middle of ordered fields does not spoil it.
                hint = static_cast<size_t>(idx) + 1;
            }
            // Missing fields are reported after the closing bracket, where the object ends.
            in.leave_object();
            detail::apply_missing<R>(in, out, seen, Seq{});
        } else if (k == Kind::Array && !HasExtra<R>) {
            in.enter_array();
            detail::read_positional<R>(in, out, Seq{});
            in.leave_array();
        } else {
            in.fail_invalid_type(R::name);
        }
        // Runs last for both forms, once defaults are in place, so the hook sees the record
        // complete.
        if constexpr (requires { R::after_read(out); }) R::after_read(out);
    }
    static void write(Writer& w, const T& v) {
        w.begin_object();
        detail::write_fields(w, v);
        w.end_object();
    }
};

// ---- tagged enumerations --------------------------------------------------------------------------

namespace detail {

// Resolves a tag given as an already-read value: a name, or (inside buffered content) a position.
template <class T>
size_t tag_from_node(const Node& tag, bool content) {
    // A position is taken only when content is set: with three names, 2 is the third variant and 3
    // is out of range. Failures raised here carry no position of the input, which the caller adds.
    const auto& names = Tagged<T>::names;
    if (tag.type == Node::Type::String) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == tag.s) return i;
        fail(msg::unknown_variant(tag.s, names));
    }
    if (content && tag.type == Node::Type::U64) {
        if (tag.u >= names.size()) fail(msg::variant_index_out_of_range(tag.u, names.size()));
        return static_cast<size_t>(tag.u);
    }
    fail(msg::invalid_type(describe(tag), "variant identifier"));
}

// Takes a name only; a tag given as a number is a wrong type here.
template <class T>
size_t tag_from_stream(StreamIn& in) {
    const auto& names = Tagged<T>::names;
    if (in.peek() != Kind::String) in.fail_invalid_type("variant identifier");
    std::string name;
    in.read_string(name);
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    in.fail_here(msg::unknown_variant(name, names));
}

// Turns the run-time index into a compile-time alternative by trying each one, of which a single
// one matches. The alternative is read into a local first, so out changes only once that has
// succeeded.
template <class T, size_t... I>
void read_alternative(size_t idx, TreeIn& body, T& out, std::index_sequence<I...>) {
    using V = typename T::base;
    auto one = [&]<size_t J>(std::integral_constant<size_t, J>) {
        if (idx != J) return;
        std::variant_alternative_t<J, V> alt{};
        read_value(body, alt);
        out = T(std::move(alt));
    };
    (one(std::integral_constant<size_t, I>{}), ...);
}

}  // namespace detail

template <class T>
    requires IsTagged<T>
struct Codec<T> {
    template <class In>
    static void read(In& in, T& out) {
        using TG = Tagged<T>;
        const std::string_view tag_key = TG::tag_key;
        Kind k = in.peek();
        if (k != Kind::Object && k != Kind::Array) in.fail_invalid_type(std::string("internally tagged enum ") + std::string(TG::name));
        // Gathers everything except the tag, since the tag may come after members whose types
        // depend on it. An object with a, the tag and b leaves a body of a and b.
        Node body;
        std::optional<size_t> idx;
        if constexpr (!In::kIpc) {
            if (k == Kind::Object) {
                body.type = Node::Type::Object;
                in.enter_object();
                bool first = true;
                std::string_view key;
                while (in.next_key(first, key)) {
                    if (key == tag_key) {
                        in.colon();
                        if (idx) in.fail_here(msg::duplicate_field(tag_key));
                        idx = detail::tag_from_stream<T>(in);
                    } else {
                        std::string owned(key);
                        in.colon();
                        body.obj.emplace_back(std::move(owned), in.read_node());
                    }
                }
                in.leave_object();
                // Can be told only after the whole object was read, because the tag may stand
                // anywhere in it.
                if (!idx) in.fail_here(msg::missing_field(tag_key));
            } else {
                body.type = Node::Type::Array;
                in.enter_array();
                bool first = true;
                if (!in.next_element(first)) in.fail_here(msg::missing_field(tag_key));
                // In the array form the tag is the first element and the rest become the
                // alternative's positional fields: ["x", 1, 2] leaves the body [1, 2].
                idx = detail::tag_from_stream<T>(in);
                while (in.next_element(first)) body.arr.push_back(in.read_node());
                in.leave_array();
            }
        } else {
            const Node& n = in.current();
            bool content = in.mode() == TreeIn::Mode::Content;
            // tag_from_node and the plain fail know nothing of the input, so their failures are
            // caught here and passed on through it.
            try {
                if (n.type == Node::Type::Object) {
                    body.type = Node::Type::Object;
                    for (const auto& [key, value] : n.obj) {
                        if (key == tag_key) {
                            if (idx) fail(msg::duplicate_field(tag_key));
                            idx = detail::tag_from_node<T>(value, content);
                        } else {
                            body.obj.emplace_back(key, value);
                        }
                    }
                    if (!idx) fail(msg::missing_field(tag_key));
                } else {
                    body.type = Node::Type::Array;
                    if (n.arr.empty()) fail(msg::missing_field(tag_key));
                    idx = detail::tag_from_node<T>(n.arr[0], content);
                    body.arr.assign(n.arr.begin() + 1, n.arr.end());
                }
            } catch (const Failure& f) {
                in.rethrow_positioned(f);
            }
        }
        // Content mode holds for everything read from the body, so a tagged value nested inside
        // may give its tag as a position even when the outer one came from a file.
        TreeIn body_in(body, TreeIn::Mode::Content);
        try {
            detail::read_alternative(*idx, body_in, out, std::make_index_sequence<TG::names.size()>{});
        } catch (const Failure& f) {
            // The failure arose in the buffered body, so it is handed to the outer input to be
            // raised again; a stream has already moved past the closing bracket by then.
            in.rethrow_positioned(f);
        }
    }

    static void write(Writer& w, const T& v) {
        using TG = Tagged<T>;
        w.begin_object();
        w.key(TG::tag_key);
        w.string(TG::names[v.index()]);
        // The alternative's fields go into the same object, straight after the tag, so every
        // alternative must itself be a record. One with a field or extra member named like the tag
        // key would repeat that key.
        std::visit([&](const auto& alt) { detail::write_fields(w, alt); }, static_cast<const typename T::base&>(v));
        w.end_object();
    }
};

}  // namespace jsonrec
