#include "jsonrec/nesting.hpp"

#include "structure_check.hpp"

namespace jsonrec {

std::optional<std::string> too_deep_member(std::string_view text) {
    return detail::structure_faults(text, {.depth = true, .repeats = false}).too_deep;
}

RequestFaults request_faults(std::string_view text, std::size_t repeat_min_depth) {
    auto faults = detail::structure_faults(text, {.depth = true, .repeats = true, .min_depth = repeat_min_depth});
    return {std::move(faults.too_deep), std::move(faults.repeated)};
}

}  // namespace jsonrec
