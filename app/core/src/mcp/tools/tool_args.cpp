/*
 * Reads single members out of a tool's JSON arguments, turning each missing or unusable one into
 * an empty optional.
 */
#include "tool_args.hpp"

#include "records/unicode_text.hpp"

namespace app_core::mcp::tools::args {

namespace {

// Arguments that are not an object, such as null or an array, count as having no members.
const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

}  // namespace

// The view points into ARGS and must not outlive it.
std::optional<std::string_view> text(const nlohmann::json& args, std::string_view key) {
    const auto* value = member(args, key);
    if (!value || !value->is_string()) return std::nullopt;
    const auto& s = value->get_ref<const std::string&>();
    if (records::unicode::is_blank(s)) return std::nullopt;
    return s;
}

std::optional<std::uint64_t> count(const nlohmann::json& args, std::string_view key) {
    const auto* value = member(args, key);
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // Reached by numbers stored as signed: 5 is accepted, -1 is not. A value such as 2.0 is a
    // float and counts as missing.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

}  // namespace app_core::mcp::tools::args
