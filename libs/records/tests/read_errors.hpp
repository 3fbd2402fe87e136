#pragma once
// Reading helpers for record tests: the error text of a failed read, without its position.
#include <string>
#include <string_view>

#include "jsonrec/jsonrec.hpp"

namespace records_test {

inline std::string without_position(const std::string& message) {
    auto at = message.rfind(" at line ");
    return at == std::string::npos ? message : message.substr(0, at);
}

// "" when the file bytes read; otherwise the error text without " at line L column C".
template <class T>
std::string file_error(std::string_view bytes) {
    auto r = jsonrec::read_bytes<T>(bytes);
    return r ? std::string() : without_position(r.error());
}

// "" when the command argument text reads; otherwise the error text (which has no position).
template <class T>
std::string ipc_error(std::string_view text) {
    auto value = jsonrec::parse_ipc_text(text);
    if (!value) return "parse: " + value.error();
    auto r = jsonrec::read_ipc<T>(*value);
    return r ? std::string() : r.error();
}

struct ErrorCase {
    std::string input;
    std::string error;  // "" for a successful read
};

}  // namespace records_test
