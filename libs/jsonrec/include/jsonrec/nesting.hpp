#pragma once
// Finds a request nested deeper than the readers' budget before anything builds it: copying or
// writing out such a tree recurses once per level, and a few hundred thousand levels end the stack.
#include <optional>
#include <string>
#include <string_view>

namespace jsonrec {

// Nothing when the text nests no deeper than the budget (or is not one well-formed value: its parser
// reports that). Otherwise the member of the root object whose value goes too deep, or "" when the
// root is not an object.
std::optional<std::string> too_deep_member(std::string_view text);

}  // namespace jsonrec
