/*
 * Converts between UTF-8 and code points, and classifies, trims, splits and case-maps text with
 * ICU's tables. Byte-level functions step with U8_NEXT, which moves the index past one sequence
 * and gives a negative value for an ill-formed one, so counting, cutting and decoding agree on
 * what one character is. Full case mappings go through ICU's UTF-16 strings and come back as UTF-8
 * or UTF-32. The trimming and splitting functions and first_chars return views into the caller's
 * text, which must outlive them.
 */
#include "text/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "text/utf8.hpp"

namespace text {

std::u32string decode(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is enough room for the result.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int64_t n = static_cast<int64_t>(text.size());
    int64_t i = 0;
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    }
    uint8_t buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
    // Surrogates and values past U+10FFFF end up here. The call recurses just once, because U+FFFD
    // itself encodes without error, as EF BF BD.
    if (error) return append(out, U'\uFFFD');
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append(out, c);
    return out;
}

std::size_t count_chars(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int64_t n = static_cast<int64_t>(text.size());
    std::size_t count = 0;
    // The macro advances i by at least one byte each time, so the loop ends on ill-formed input
    // too.
    for (int64_t i = 0; i < n; ++count) {
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        (void)c;
    }
    return count;
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int64_t n = static_cast<int64_t>(text.size());
    int64_t i = 0;
    for (std::size_t count = 0; i < n && count < max_chars; ++count) {
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        (void)c;
    }
    // i rests on a character boundary: for "aéb" and max_chars 2 it goes 0, 1, 3, and the first
    // three bytes are returned.
    return text.substr(0, static_cast<std::size_t>(i));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many bytes from b as a has.
    // Lowering ASCII never changes a length, so texts of different size cannot match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(static_cast<char32_t>(static_cast<unsigned char>(x))) ==
                      ascii_lower(static_cast<char32_t>(static_cast<unsigned char>(y)));
           });
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_alphanumeric(char32_t c) {
    if (is_alphabetic(c)) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    // Catches numbers that are not Alphabetic, such as 7 (Nd) and ½ (No).
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_upper(char32_t c) { return (c >= 'A' && c <= 'Z') || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }

bool is_lower(char32_t c) { return (c >= 'a' && c <= 'z') || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

bool has_alnum(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // The sign check keeps an ill-formed sequence's negative value away from the lookup; the
        // scan then goes on behind it.
        if (c >= 0 && u_isalnum(c)) return true;
    }
    return false;
}

namespace {

std::u32string from_unicode_string(const icu::UnicodeString& s) {
    std::u32string out;
    for (int32_t i = 0; i < s.length();) {
        // char32At joins a surrogate pair into one code point, and U16_LENGTH then steps over both
        // units. Stepping by one would read the second half again.
        const UChar32 c = s.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string lower_each_char(std::string_view text) {
    // The common case: copy once and lower ASCII letters in place until the first other byte.
    std::string out(text);
    std::size_t i = 0;
    for (; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b >= 0x80) break;
        if (b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b + 32);
    }
    if (i == out.size()) return out;
    // Drops the copied tail from the first non-ASCII byte on and rebuilds it by appending, since
    // lowering can change the byte length: İ takes two bytes (C4 B0), its lowered form three (69
    // CC 87).
    out.resize(i);
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
            ++i;
            continue;
        }
        // A byte that starts no sequence announces length 0; taking at least one byte keeps the
        // loop moving. substr stops at the end of the text when a sequence is cut short.
        const auto ch = text.substr(i, std::max<std::size_t>(1, sequence_length(b)));
        // to_lower sees a single character here, so a capital sigma finds no word around it and
        // stays a plain small sigma.
        out += to_lower(ch);
        i += ch.size();
    }
    return out;
}

// The result is a string because one character can become several: ß gives SS.
std::u32string upper_of(char32_t c) {
    return from_unicode_string(icu::UnicodeString(static_cast<UChar32>(c)).toUpper(icu::Locale::getRoot()));
}

std::u32string lower_of(char32_t c) {
    return from_unicode_string(icu::UnicodeString(static_cast<UChar32>(c)).toLower(icu::Locale::getRoot()));
}

std::u32string_view trim_start_white_space(std::u32string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_white_space(text[i])) ++i;
    return text.substr(i);
}

std::u32string_view trim_white_space(std::u32string_view text) {
    // With the front trimmed first, text that is all white space is already empty when the
    // backward scan begins.
    text = trim_start_white_space(text);
    std::size_t end = text.size();
    while (end > 0 && is_white_space(text[end - 1])) --end;
    return text.substr(0, end);
}

std::string_view trim_ascii_space(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < n) {
        // Works on a copy of the position, so start moves only once the character has proved to be
        // white.
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(p, next, n, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    std::int32_t end = n;
    while (end > start) {
        std::int32_t prev = end;
        UChar32 c = 0;
        // start is the lower limit, so the backward step never enters the part already trimmed.
        // For " x " the scans leave start = 1 and end = 2.
        U8_PREV(p, start, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::vector<std::u32string_view> split_white_space(std::u32string_view text) {
    std::vector<std::u32string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_white_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_white_space(text[i])) ++i;
        // White space at the end leaves i equal to start, and no piece is added. U" a  b" gives
        // the pieces at 1 and 4.
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace text
