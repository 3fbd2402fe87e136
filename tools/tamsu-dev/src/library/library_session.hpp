#pragma once
// The library verbs that open one session and edit what describes it.
#include <filesystem>
#include <optional>

#include "shared/registry.hpp"

namespace tamsu_dev {

inline constexpr const char* LIBRARY_SESSION_USAGE =
    "library read ID | meta ID | meta-update JSON | assign-tags ID [TAG_ID...] | notes load ID"
    " | notes save ID  (Markdown on standard input) | mark-sent ID INTEGRATION_ID --profile DIR";

// The exit code of the verb `pos[0]`, or none when it is not one of these.
std::optional<int> library_session_cmd(const Args& pos, const std::filesystem::path& profile);

}  // namespace tamsu_dev
