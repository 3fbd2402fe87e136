#pragma once
// Unicode-aware trimming, measuring and case folding shared by the record helpers and the summary
// engine (ICU underneath).
#include <cstddef>
#include <string>
#include <string_view>

namespace records::unicode {

// The text without characters of the White_Space property at either end.
std::string_view trim_white_space(std::string_view text);
// True when the text holds nothing but White_Space characters (or nothing at all).
bool is_blank(std::string_view text);
// The full lower-case mapping, independent of locale.
std::string to_lower(std::string_view text);
// The first `max_chars` Unicode scalar values of well-formed UTF-8 text.
std::string_view first_chars(std::string_view text, size_t max_chars);
// The number of Unicode scalar values of well-formed UTF-8 text.
size_t char_count(std::string_view text);

}  // namespace records::unicode
