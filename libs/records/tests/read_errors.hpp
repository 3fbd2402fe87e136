#pragma once
// Reading helpers for record tests: the error text of a failed read, without its position.
#include <gtest/gtest.h>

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

// Reads the argument text from its parsed value and straight from the text; the two must agree.
template <class T>
std::expected<T, std::string> read_ipc_both_ways(std::string_view text, const nlohmann::json& value) {
    auto parsed = jsonrec::read_ipc<T>(value);
    auto direct = jsonrec::read_ipc_text<T>(text);
    const auto outcome = [](const std::expected<T, std::string>& r) {
        return r ? "ok " + jsonrec::write_compact(*r).value_or("<unwritable>") : "error " + r.error();
    };
    EXPECT_EQ(outcome(direct), outcome(parsed)) << "reading straight from the text differs for " << text;
    return parsed;
}

// "" when the command argument text reads; otherwise the error text (which has no position).
template <class T>
std::string ipc_error(std::string_view text) {
    auto value = jsonrec::parse_ipc_text(text);
    if (!value) return "parse: " + value.error();
    auto r = read_ipc_both_ways<T>(text, *value);
    return r ? std::string() : r.error();
}

struct ErrorCase {
    std::string input;
    std::string error;  // "" for a successful read
};

}  // namespace records_test
