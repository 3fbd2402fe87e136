/*
 * Normalizes user text: splits a comma or newline separated list into unique terms, and trims and
 * shortens a single tag.
 */
#include "records/term_list.hpp"

#include <unordered_set>

#include "text/unicode.hpp"
#include "unicode_text.hpp"

namespace records {

std::vector<std::string> parse_term_list(std::string_view text) {
    std::vector<std::string> terms;
    std::unordered_set<std::string> seen;
    size_t pos = 0;
    // The bound includes size() so that empty text and a trailing separator end cleanly; after the
    // last piece pos is size() + 1.
    while (pos <= text.size()) {
        size_t end = text.find_first_of(",\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text::trim_white_space(text.substr(pos, end - pos));
        pos = end + 1;
        if (piece.empty()) continue;
        // Lowercase keys detect duplicates, while the first spelling is kept: "Foo, foo" gives
        // "Foo".
        if (seen.insert(text::to_lower(piece)).second) terms.emplace_back(piece);
    }
    return terms;
}

std::optional<std::string> normalize_tag_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = text::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(text::first_chars(trimmed, MAX_VOCAB_CHARS));
}

}  // namespace records
