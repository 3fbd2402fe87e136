#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace records {

// The terms of a vocabulary text: cut at commas and line feeds, trimmed, empty pieces dropped, and a
// piece dropped when it equals a kept one ignoring case. Kept pieces keep their letters and order.
std::vector<std::string> parse_term_list(std::string_view text);

}  // namespace records
