/*
 * Lowers a string for caseless comparison, with a quick in-place pass for pure ASCII and a
 * character-by-character rebuild from the first byte of 0x80 or above.
 */
#include "app_core/commands/search/library_search.hpp"
#include "records/unicode_text.hpp"
#include "utf8_walk.hpp"

namespace app_core::commands::search {

std::string lower_case(std::string_view text) {
    // The common case: copy once and lower ASCII letters in place until the first other byte.
    std::string out(text);
    std::size_t i = 0;
    for (; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b >= 0x80) break;
        if (b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b + 32);
    }
    if (i == out.size()) return out;
    // Keeps the prefix already lowered, and i carries on in text from the same byte. With "AB"
    // before the first non-ASCII character, out is cut to "ab" and i is 2. The rest is appended,
    // as a lowered character may take more or fewer bytes than its source.
    out.resize(i);
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
            ++i;
            continue;
        }
        const auto ch = detail::char_at(text, i);
        out += records::unicode::to_lower(ch);
        i += ch.size();
    }
    return out;
}

}  // namespace app_core::commands::search
