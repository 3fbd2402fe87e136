#pragma once
// Keys whose integer order is the IEEE 754 totalOrder of the float (negative NaN below -infinity,
// -0.0 below +0.0, positive NaN above +infinity).
#include <bit>
#include <cstdint>

namespace voxseg::detail {

inline std::int32_t total_order_key(float v) {
    auto i = std::bit_cast<std::int32_t>(v);
    if (i < 0) i ^= 0x7FFFFFFF;
    return i;
}

inline std::int64_t total_order_key(double v) {
    auto i = std::bit_cast<std::int64_t>(v);
    if (i < 0) i ^= 0x7FFFFFFFFFFFFFFF;
    return i;
}

}  // namespace voxseg::detail
