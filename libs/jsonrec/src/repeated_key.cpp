/*
 * Asks the shared structure scan for repeated keys alone, passing the caller's `under` and
 * `min_depth` through with depth checking off.
 */
#include "jsonrec/repeated_key.hpp"

#include "structure_check.hpp"

namespace jsonrec {

std::optional<RepeatedKey> first_repeated_key(std::string_view text, std::span<const std::string_view> under, size_t min_depth) {
    return detail::structure_faults(text, {.depth = false, .repeats = true, .under = under, .min_depth = min_depth}).repeated;
}

}  // namespace jsonrec
