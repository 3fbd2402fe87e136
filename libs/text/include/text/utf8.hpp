#pragma once
// UTF-8 byte sequences: validity and stepping one code point at a time.
#include <cstddef>
#include <string_view>

namespace text {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view bytes);

struct CodePoint {
    char32_t value = 0;      // U+FFFD when not valid
    std::size_t length = 0;  // bytes taken, at least 1
    bool valid = false;
};
// The code point that starts at byte `at` (< bytes.size()). An ill-formed sequence is one invalid
// step over its maximal ill-formed part, so walking by `length` never stalls.
CodePoint decode_at(std::string_view bytes, std::size_t at);

// The length a lead byte announces: 1 to 4, or 0 for a byte that starts no sequence (a
// continuation byte or 0xF8 and above). Says nothing about the bytes that follow.
std::size_t sequence_length(unsigned char lead);

// The first and last code points of a non-empty well-formed text.
char32_t first_char(std::string_view text);
char32_t last_char(std::string_view text);

}  // namespace text
