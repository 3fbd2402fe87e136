#pragma once
// 64-bit arithmetic that answers none instead of overflowing: feed values reach every sum and product.
#include <cstdint>
#include <optional>

namespace app_core::commands::calendar::checked {

inline std::optional<std::int64_t> add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}
inline std::optional<std::int64_t> sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
}
inline std::optional<std::int64_t> mul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

}  // namespace app_core::commands::calendar::checked
