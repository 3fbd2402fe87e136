#include "records/term_list.hpp"

#include <algorithm>

#include "unicode_text.hpp"

namespace records {

std::vector<std::string> parse_term_list(std::string_view text) {
    std::vector<std::string> terms;
    std::vector<std::string> keys;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of(",\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = unicode::trim_white_space(text.substr(pos, end - pos));
        pos = end + 1;
        if (piece.empty()) continue;
        std::string key = unicode::to_lower(piece);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(std::move(key));
        terms.emplace_back(piece);
    }
    return terms;
}

}  // namespace records
