#pragma once
// Standard base64 with canonical padding. The decoder is strict: no white space, "=" only where the
// standard puts it, zero leftover bits; its faults read like "Invalid symbol 33, offset 4.".
#include <expected>
#include <string>
#include <string_view>

namespace vault::base64 {

std::string encode(std::string_view bytes);
std::expected<std::string, std::string> decode(std::string_view text);

}  // namespace vault::base64
