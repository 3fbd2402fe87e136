#pragma once
// The two kinds of tool argument. Neither ever fails: an unusable value counts as missing.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>


namespace app_core::mcp::tools::args {

// A string member that is not blank once Unicode white space is trimmed; the untrimmed string.
std::optional<std::string_view> text(const nlohmann::json& args, std::string_view key);
// A whole number from 0 to the largest unsigned 64-bit value, written without fraction or exponent.
std::optional<std::uint64_t> count(const nlohmann::json& args, std::string_view key);

}  // namespace app_core::mcp::tools::args
