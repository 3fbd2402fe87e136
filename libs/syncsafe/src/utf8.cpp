#include <unicode/utf8.h>

#include <cstdint>

#include "syncsafe/syncsafe.hpp"

namespace syncsafe {

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::int64_t n = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace syncsafe
