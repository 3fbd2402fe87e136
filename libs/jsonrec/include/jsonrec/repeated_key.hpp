#pragma once
// Finds a key named twice in one object of a request's text. The parsed value keeps only the later
// of the two, so the check has to look at the text.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jsonrec {

struct RepeatedKey {
    std::vector<std::string> path;  // the object keys from the root down to the object holding it
    std::string key;
};

// The first key repeated in an object lying inside the value reached from the root by `under` (object
// keys), at least `min_depth` objects below that value (0: the value itself counts). Nothing when no
// key repeats there, or when the text is not one well-formed value (its parser reports that).
std::optional<RepeatedKey> first_repeated_key(std::string_view text, std::span<const std::string_view> under = {}, size_t min_depth = 0);

}  // namespace jsonrec
