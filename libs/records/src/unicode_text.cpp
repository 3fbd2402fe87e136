/*
 * Treats text as blank when trimming white space leaves nothing.
 */
#include "unicode_text.hpp"

#include "text/unicode.hpp"

namespace records::unicode {

bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

}  // namespace records::unicode
