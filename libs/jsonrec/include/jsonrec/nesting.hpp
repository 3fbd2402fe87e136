#pragma once
// Finds a request nested deeper than the readers' budget before anything builds it: copying or
// writing out such a tree recurses once per level, and a few hundred thousand levels end the stack.
#include <optional>
#include <string>
#include <string_view>

#include "jsonrec/repeated_key.hpp"

namespace jsonrec {

// Nothing when the text nests no deeper than the budget (or is not one well-formed value: its parser
// reports that). Otherwise the member of the root object whose value goes too deep, or "" when the
// root is not an object.
std::optional<std::string> too_deep_member(std::string_view text);

// Both faults of a command's arguments in one pass: the member that goes too deep, and the first key
// repeated at least `repeat_min_depth` objects below the root (see first_repeated_key). A repeat is
// found even where the text goes too deep later.
struct RequestFaults {
    std::optional<std::string> too_deep_member;
    std::optional<RepeatedKey> repeated;
};
RequestFaults request_faults(std::string_view text, std::size_t repeat_min_depth);

}  // namespace jsonrec
