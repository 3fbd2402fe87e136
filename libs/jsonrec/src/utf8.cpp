/*
 * Encodes single code points as UTF-8 and repairs ill-formed UTF-8, both through ICU's macros.
 */
#include "jsonrec/utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace jsonrec {

void append_utf8(std::string& out, unsigned cp) {
    char buf[U8_MAX_LENGTH];
    std::int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, U8_MAX_LENGTH, static_cast<UChar32>(cp), error);
    // A surrogate such as 0xD800, or a value above 0x10FFFF, sets error and leaves `out`
    // unchanged.
    if (!error) out.append(buf, static_cast<size_t>(len));
}

std::string lossy_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::int64_t n = static_cast<std::int64_t>(bytes.size());
    std::string out;
    out.reserve(bytes.size());
    std::int64_t i = 0;
    while (i < n) {
        const std::int64_t start = i;
        UChar32 c;
        // U8_NEXT moves `i` by at least one byte, so the loop ends. A lone 0xFF gives a negative
        // `c` and grows from one byte to three.
        U8_NEXT(s, i, n, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";  // one U+FFFD for each ill-formed subsequence
        else
            out.append(bytes.data() + start, static_cast<size_t>(i - start));
    }
    return out;
}

}  // namespace jsonrec
