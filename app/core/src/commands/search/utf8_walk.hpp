#pragma once
// Stepping through well-formed UTF-8 one character at a time.
#include <cstddef>
#include <string_view>

namespace app_core::commands::search::detail {

// The byte length of the character that starts with `lead`.
inline std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

// The character at byte i (never past the end, also for a cut-off sequence).
inline std::string_view char_at(std::string_view text, std::size_t i) {
    return text.substr(i, utf8_length(static_cast<unsigned char>(text[i])));
}

}  // namespace app_core::commands::search::detail
