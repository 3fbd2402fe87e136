#pragma once
// Character-wise walks over UTF-8 text (names of machines and folders are mapped one character at a time).
#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

namespace app_core::detail {

// Calls f with each code point; an ill-formed sequence arrives as one negative value.
template <typename F>
void for_each_char(std::string_view text, F&& f) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t n = static_cast<std::int64_t>(text.size());
    std::int64_t i = 0;
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        f(static_cast<std::int32_t>(c));
    }
}

inline bool is_ascii_alnum(std::int32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace app_core::detail
