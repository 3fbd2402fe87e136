/*
 * Builds the wording of read errors as plain strings, without any position. The unexpected_
 * functions phrase the value that was found, and invalid_type and invalid_value join such a phrase
 * to what was expected. Text that came from the input goes through quoted, so control characters
 * in it cannot break up the message.
 */
#include "jsonrec/messages.hpp"

#include "jsonrec/writer.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace jsonrec::msg {

std::string unexpected_null() { return "null"; }
std::string unexpected_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }
std::string unexpected_unsigned(uint64_t v) { return fmt::format("integer `{}`", v); }
std::string unexpected_signed(int64_t v) { return fmt::format("integer `{}`", v); }

std::string plain_float(double v) {
    // The digit routines are for finite values, so NaN and the infinities are named before
    // reaching them.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return plain_decimal(shortest_digits(v));
}

std::string unexpected_float(double v) {
    std::string s = plain_float(v);
    // plain_decimal adds no fraction to a whole number, so 7.0 arrives as "7" and gets its ".0"
    // here to read as a float. NaN and inf stay bare.
    if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
    return "floating point `" + s + "`";
}

std::string unexpected_string(std::string_view s) { return "string " + quoted(s); }

std::string quoted(std::string_view s) {
    std::string out = "\"";
    // Taken as unsigned so that UTF-8 bytes from 0x80 up do not compare as below 0x20; they are
    // copied through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out.push_back(static_cast<char>(c));
        }
    }
    out += '"';
    return out;
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}
std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}
std::string invalid_length(uint64_t n, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", n, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// The wording depends on the count: nothing for no names, "`a` or `b`" for two, and "one of `a`,
// `b`, `c`" from three up.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    std::string out = fmt::format("unknown variant `{}`, expected ", name);
    if (names.empty()) return out + "nothing";
    if (names.size() == 1) return out + fmt::format("`{}`", names[0]);
    if (names.size() == 2) return out + fmt::format("`{}` or `{}`", names[0], names[1]);
    out += "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

std::string variant_index_out_of_range(uint64_t n, size_t count) {
    return fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", n, count);
}

// Only a count of exactly one is singular, so zero gives "0 elements".
std::string length_text(std::string_view type_name, size_t fields) {
    return fmt::format("{} with {} element{}", type_name, fields, fields == 1 ? "" : "s");
}

}  // namespace jsonrec::msg
