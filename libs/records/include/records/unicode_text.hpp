#pragma once
// Telling blank text, for the record helpers and the summary engine (counting, trimming and case
// mapping are the text library's).
#include <string_view>

namespace records::unicode {

// True when the text holds nothing but White_Space characters (or nothing at all).
bool is_blank(std::string_view text);

}  // namespace records::unicode
