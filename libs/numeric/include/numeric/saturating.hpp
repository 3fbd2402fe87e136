#pragma once
// Integer arithmetic that stops at the bounds of the result type instead of wrapping: times, sample
// positions and byte counts built from untrusted stamps must never come out small after an overflow.
// The names follow the standard library's saturating functions so a later compiler can take over.
#include <limits>
#include <type_traits>

namespace numeric {

// `v` clamped into To's range. From may also be a 128-bit integer (a product or sum computed wide).
template <typename To, typename From>
constexpr To saturate_cast(From v) noexcept {
    static_assert(std::is_integral_v<To>);
    constexpr To lo = std::numeric_limits<To>::min();
    constexpr To hi = std::numeric_limits<To>::max();
    // Both sides are compared in a 128-bit type that holds them without a change of value.
    if constexpr (From(-1) < From(0)) {
        if (v < From(0)) return static_cast<__int128>(v) < static_cast<__int128>(lo) ? lo : static_cast<To>(v);
    }
    return static_cast<unsigned __int128>(v) > static_cast<unsigned __int128>(hi) ? hi : static_cast<To>(v);
}

template <typename T>
constexpr T add_sat(T a, T b) noexcept {
    static_assert(std::is_integral_v<T>);
    T sum{};
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    if constexpr (std::is_signed_v<T>) {
        if (b < 0) return std::numeric_limits<T>::min();
    }
    return std::numeric_limits<T>::max();
}

template <typename T>
constexpr T sub_sat(T a, T b) noexcept {
    static_assert(std::is_integral_v<T>);
    T diff{};
    if (!__builtin_sub_overflow(a, b, &diff)) return diff;
    if constexpr (std::is_signed_v<T>) {
        if (b < 0) return std::numeric_limits<T>::max();
    }
    return std::numeric_limits<T>::min();
}

}  // namespace numeric
