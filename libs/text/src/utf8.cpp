/*
 * Checks UTF-8 and steps through it by one code point, with ICU's macros deciding what is
 * well-formed. No function keeps state: a caller walks a text by adding each returned length to
 * its position.
 */
#include "text/utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace text {

bool valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::int64_t n = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < n) {
        // Runs of ASCII, most of any text, are passed over a word at a time.
        std::uint64_t word = 0;
        while (n - i >= 8 && (std::memcpy(&word, s + i, sizeof word), (word & 0x8080808080808080ULL) == 0)) i += 8;
        // The word loop may have consumed the whole text, and U8_NEXT reads a byte before it
        // checks the end.
        if (i == n) break;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

CodePoint decode_at(std::string_view bytes, std::size_t at) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::int64_t i = static_cast<std::int64_t>(at);
    UChar32 c = 0;
    // Reads the byte at i unconditionally, which is why `at` has to lie inside the text.
    U8_NEXT(s, i, static_cast<std::int64_t>(bytes.size()), c);
    const std::size_t length = static_cast<std::size_t>(i) - at;
    if (c < 0) return {U'\uFFFD', length, false};
    return {static_cast<char32_t>(c), length, true};
}

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    // Compares the marker bits alone: 0xC3 >> 5 is 6 (binary 110), which announces two bytes.
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 0;
}

char32_t first_char(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t i = 0;
    UChar32 c;
    U8_NEXT(p, i, static_cast<std::int32_t>(text.size()), c);
    // An ill-formed start would make c negative and the cast a huge value, hence the need for
    // well-formed text.
    return static_cast<char32_t>(c);
}

char32_t last_char(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    auto i = static_cast<std::int32_t>(text.size());
    UChar32 c;
    // Steps back from the end over continuation bytes to the lead: for "é" (C3 A9), i goes from 2
    // to 0.
    U8_PREV(p, 0, i, c);
    return static_cast<char32_t>(c);
}

}  // namespace text
