#pragma once
// The bytes a field line may hold, shared by the head and a chunked body's trailer.
#include <algorithm>
#include <cctype>
#include <string_view>

namespace http_front::syntax {

inline bool token_char(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

inline bool is_token(std::string_view s) { return !s.empty() && std::ranges::all_of(s, token_char); }

// Visible bytes, blanks and anything past ASCII; never NUL, CR, LF or another control byte, which
// some reader down the line would take for the end of the value.
inline bool value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

inline bool is_field_value(std::string_view s) { return std::ranges::all_of(s, value_char); }

// "name: value" with a token for its name; the blanks around the value are the caller's to trim.
inline bool is_field_line(std::string_view line) {
    const auto colon = line.find(':');
    return colon != std::string_view::npos && is_token(line.substr(0, colon)) && is_field_value(line.substr(colon + 1));
}

}  // namespace http_front::syntax
