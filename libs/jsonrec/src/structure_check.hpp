#pragma once
// One walk over a request's structure for both of its faults: nesting past the readers' budget and a
// key named twice in one object. Neither needs the value built, and each costs a pass over the text.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "jsonrec/nesting.hpp"

namespace jsonrec::detail {

struct StructureLooks {
    bool depth = true;
    bool repeats = true;
    std::span<const std::string_view> under = {};
    std::size_t min_depth = 0;
};

// A walk past the budget stops there; a repeat found first is kept and the walk goes on for the
// depth alone. A text that is not one well-formed value reports no depth (its parser reports that).
RequestFaults structure_faults(std::string_view text, const StructureLooks& looks);

}  // namespace jsonrec::detail
