/*
 * Walks UTF-8 text by code point with ICU's macros and classifies characters by Unicode
 * properties. The functions keep no state, and `trim` returns a view into its argument, which must
 * therefore outlive the result. Offsets are 32-bit as ICU requires, so a text's size must fit in
 * `int32_t`.
 */
#include "unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace providers_local::text {

std::string_view trim(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    std::int32_t begin = 0;
    while (begin < n) {
        std::int32_t i = begin;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // ICU reports an ill-formed sequence as a negative value; trimming stops there and keeps
        // the bytes.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = i;
    }
    std::int32_t end = n;
    // Bounded by `begin`, so text made up of white space gives an empty view.
    while (end > begin) {
        std::int32_t i = end;
        UChar32 c;
        U8_PREV(p, 0, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    // `U8_NEXT` moves `i` itself. Empty text runs no step and is valid.
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

bool has_alnum(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // Ill-formed sequences are skipped, and the search goes on behind them.
        if (c >= 0 && u_isalnum(c)) return true;
    }
    return false;
}

char32_t first_char(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::int32_t i = 0;
    UChar32 c;
    U8_NEXT(p, i, static_cast<std::int32_t>(s.size()), c);
    return static_cast<char32_t>(c);
}

char32_t last_char(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    auto i = static_cast<std::int32_t>(s.size());
    UChar32 c;
    U8_PREV(p, 0, i, c);
    return static_cast<char32_t>(c);
}

}  // namespace providers_local::text
