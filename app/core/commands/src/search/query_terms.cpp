/*
 * Splits a search query into lower-cased terms at white space, keeping text in double quotes
 * together as one term: Plan "Next Week" gives plan and next week.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app_core/commands/search/library_search.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::search {

std::vector<std::string> query_terms(std::string_view query) {
    const std::string_view q = text::trim_white_space(query);
    std::vector<std::string> terms;
    std::string current;
    const auto end_term = [&] {
        const auto trimmed = text::trim_white_space(current);
        if (!trimmed.empty()) terms.push_back(text::lower_each_char(trimmed));
        current.clear();
    };
    bool in_quote = false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(q.data());
    const auto size = static_cast<std::int32_t>(q.size());
    for (std::int32_t i = 0; i < size;) {
        const std::int32_t at = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, size, c);
        // A quote ends the current term even inside a word, so ab"c d" gives ab and c d. An
        // unclosed quote runs to the end of the query.
        if (c == '"') {
            end_term();
            in_quote = !in_quote;
        } else if (!in_quote && c >= 0 && u_isUWhiteSpace(c)) {
            end_term();
        } else {
            current.append(q.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
        }
    }
    end_term();
    return terms;
}

}  // namespace app_core::commands::search
