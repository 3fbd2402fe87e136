#include "unicode_text.hpp"

#include "text/unicode.hpp"

namespace records::unicode {

bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

std::string_view first_chars(std::string_view text, size_t max_chars) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte
        if (count == max_chars) return text.substr(0, i);
        ++count;
    }
    return text;
}

size_t char_count(std::string_view text) {
    size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace records::unicode
