#pragma once
// Measuring well-formed UTF-8 text and telling blank text, for the record helpers and the summary
// engine (trimming and case mapping are the text library's).
#include <cstddef>
#include <string>
#include <string_view>

namespace records::unicode {

// True when the text holds nothing but White_Space characters (or nothing at all).
bool is_blank(std::string_view text);
// The first `max_chars` Unicode scalar values of well-formed UTF-8 text.
std::string_view first_chars(std::string_view text, size_t max_chars);
// The number of Unicode scalar values of well-formed UTF-8 text.
size_t char_count(std::string_view text);

}  // namespace records::unicode
