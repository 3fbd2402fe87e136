#pragma once
// One action item of a structured summary. Built only by the lenient summary readers.
#include <optional>
#include <string>

#include "jsonrec/codec.hpp"

namespace records {

struct ActionItem {
    std::string text;  // never empty once read
    std::optional<std::string> owner;
    std::optional<std::string> due;

    bool operator==(const ActionItem&) const = default;
};

}  // namespace records

// Writing only: an absent owner or due date is left out, never written as null.
template <>
struct jsonrec::Record<records::ActionItem> {
    using T = records::ActionItem;
    static constexpr std::string_view name = "struct ActionItem";
    static constexpr auto fields = std::make_tuple(
        field("text", &T::text),
        field("owner", &T::owner).omit_if(+[](const std::optional<std::string>& v) { return !v.has_value(); }),
        field("due", &T::due).omit_if(+[](const std::optional<std::string>& v) { return !v.has_value(); }));
};
