#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace jsonrec {

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, unsigned cp);
// Replaces every ill-formed sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace jsonrec
