/*
 * Two views of the shared structure scan: one looks for excess depth alone, the other also for
 * repeated keys from a minimum depth.
 */
#include "jsonrec/nesting.hpp"

#include "structure_check.hpp"

namespace jsonrec {

std::optional<std::string> too_deep_member(std::string_view text) {
    return detail::structure_faults(text, {.depth = true, .repeats = false}).too_deep_member;
}

RequestFaults request_faults(std::string_view text, std::size_t repeat_min_depth) {
    return detail::structure_faults(text, {.depth = true, .repeats = true, .min_depth = repeat_min_depth});
}

}  // namespace jsonrec
