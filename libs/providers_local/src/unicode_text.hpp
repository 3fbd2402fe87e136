#pragma once
// Small UTF-8 helpers over ICU's character properties.
#include <string>
#include <string_view>

namespace providers_local::text {

// Unicode white space removed at both ends (the input must be valid UTF-8).
std::string_view trim(std::string_view s);
bool is_valid_utf8(std::string_view s);
// Whether any character is a letter or digit.
bool has_alnum(std::string_view s);
// The first and last characters (code points) of a non-empty valid text.
char32_t first_char(std::string_view s);
char32_t last_char(std::string_view s);

}  // namespace providers_local::text
