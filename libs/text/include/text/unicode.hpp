#pragma once
// Code points, the Unicode character classes, trimming and case mapping (through ICU).
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Ill-formed bytes decode as U+FFFD, one per maximal bad subsequence.
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view text);
void append(std::string& out, char32_t c);
// Code points, counted as decode() counts them (an ill-formed part is one).
std::size_t count_chars(std::string_view text);
// The first `max_chars` code points of the text (all of it when it holds fewer), never cut inside a
// character; stepped as count_chars() steps.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

bool is_white_space(char32_t c);  // White_Space
bool is_alphabetic(char32_t c);   // Alphabetic
bool is_alphanumeric(char32_t c);  // Alphabetic or a number category (Nd, Nl, No)
bool is_upper(char32_t c);        // A-Z or Uppercase
bool is_lower(char32_t c);        // a-z or Lowercase
// Whether any character is a letter (L*) or a decimal digit (Nd): narrower than is_alphanumeric,
// which also takes Alphabetic marks and the other number categories.
bool has_alnum(std::string_view text);

inline bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alphanumeric(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c); }
inline char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
// The C locale's isspace(): space, \t, \n, \v, \f and \r, whatever locale the process runs in.
inline bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// ASCII letters lowered, every other byte kept as it is: for names and protocol tokens (hosts,
// header names, keywords), where a locale must not change what matches.
std::string ascii_lower(std::string_view text);
// Equal once ASCII letters are lowered on both sides.
bool ascii_iequals(std::string_view a, std::string_view b);

// Full case mappings (root locale): one character may map to several.
// The whole text at once, so context counts: a capital sigma that ends a word becomes final sigma.
std::string to_lower(std::string_view text);
// Each character on its own, without context (a capital sigma is always small sigma): the lowered
// text keeps a character-for-character correspondence with the original, which search offsets
// rely on. ASCII letters are lowered in place. For well-formed UTF-8.
std::string lower_each_char(std::string_view text);
std::u32string upper_of(char32_t c);
std::u32string lower_of(char32_t c);

std::u32string_view trim_white_space(std::u32string_view text);
// The same over UTF-8: White_Space removed at both ends; an ill-formed byte counts as not white.
std::string_view trim_white_space(std::string_view text);
std::u32string_view trim_start_white_space(std::u32string_view text);
// ASCII white space (is_ascii_space) removed at both ends; every other byte, a no-break space
// included, stays.
std::string_view trim_ascii_space(std::string_view text);
// Splits on runs of white space; no empty pieces.
std::vector<std::u32string_view> split_white_space(std::u32string_view text);

}  // namespace text
