#pragma once
// The texts of reading errors. They reach the interface, so they are part of the contract.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace jsonrec::msg {

std::string unexpected_null();
std::string unexpected_bool(bool v);
std::string unexpected_unsigned(uint64_t v);
std::string unexpected_signed(int64_t v);
std::string unexpected_float(double v);
std::string unexpected_string(std::string_view s);
// A text between double quotes, quotes, backslashes and control characters escaped (as in the messages).
std::string quoted(std::string_view s);
inline std::string unexpected_seq() { return "sequence"; }
inline std::string unexpected_map() { return "map"; }

std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(uint64_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string variant_index_out_of_range(uint64_t n, size_t count);
// "struct Segment" -> "struct Segment with 5 elements"
std::string length_text(std::string_view type_name, size_t fields);

// Plain decimal digits of a double as the error texts show it: shortest round trip, never an exponent.
std::string plain_float(double v);

}  // namespace jsonrec::msg
