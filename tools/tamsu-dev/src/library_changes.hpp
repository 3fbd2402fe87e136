#pragma once
// The library verbs that add or remove sessions and files: delete, the three imports and save-text.
#include <filesystem>
#include <optional>
#include <string>

#include "registry.hpp"

namespace tamsu_dev {

inline constexpr const char* LIBRARY_CHANGE_USAGE =
    "library delete ID [--events] | import-markdown JSON | import-audio JSON [--events] | note JSON"
    " | save-text PATH  (contents on standard input) --profile DIR";

// The exit code of the verb `pos[0]`, or none when it is not one of these.
std::optional<int> library_change_cmd(const Args& pos, const Args& args, const std::filesystem::path& profile);

}  // namespace tamsu_dev
