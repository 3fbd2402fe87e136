#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

#include "syncsafe/syncsafe.hpp"

namespace syncsafe {

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::int64_t n = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < n) {
        // Runs of ASCII, most of any text, are passed over a word at a time.
        std::uint64_t word = 0;
        while (n - i >= 8 && (std::memcpy(&word, s + i, sizeof word), (word & 0x8080808080808080ULL) == 0)) i += 8;
        if (i == n) break;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace syncsafe
