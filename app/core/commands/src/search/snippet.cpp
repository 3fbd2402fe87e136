#include <algorithm>

#include "app_core/commands/search/library_search.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace app_core::commands::search {
namespace {

constexpr std::size_t CONTEXT_CHARS = 60;
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

// The character at byte i of well-formed text.
std::string_view char_at(std::string_view text, std::size_t i) { return text.substr(i, text::decode_at(text, i).length); }

// The bytes a character takes once lower-cased.
std::size_t lowered_size(std::string_view ch) { return ch.size() == 1 ? 1 : text::lower_each_char(ch).size(); }

}  // namespace

std::string snippet(std::string_view text, const TermMatch& match) {
    // The match's character index, counted in the per-character lower-cased text the position came
    // from: a character whose lower case is longer (İ) must not push the cut away from the match.
    std::size_t c = 0;
    for (std::size_t i = 0, lowered = 0; i < text.size() && lowered < match.position; ++c) {
        const auto ch = char_at(text, i);
        lowered += lowered_size(ch);
        i += ch.size();
    }
    const std::size_t n = text::count_chars(text);
    const std::size_t start = c < CONTEXT_CHARS ? 0 : c - CONTEXT_CHARS;
    const std::size_t after = c + match.term_chars + CONTEXT_CHARS;
    const std::size_t end = std::min(n, after);

    std::size_t start_byte = text.size(), end_byte = text.size();
    for (std::size_t i = 0, k = 0; i < text.size(); ++k) {
        if (k == start) start_byte = i;
        if (k == end) {
            end_byte = i;
            break;
        }
        i += char_at(text, i).size();
    }
    std::string cut(text.substr(start_byte, end_byte - std::min(start_byte, end_byte)));
    std::replace_if(cut.begin(), cut.end(), [](char b) { return b == '\r' || b == '\n'; }, ' ');

    std::string out;
    if (start > 0) out += ELLIPSIS;
    out += text::trim_white_space(cut);
    if (after < n) out += ELLIPSIS;
    return out;
}

}  // namespace app_core::commands::search
