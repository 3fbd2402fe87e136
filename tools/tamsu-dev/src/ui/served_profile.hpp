#pragma once
// The profile folder a run of the program serves (`ui serve`, `ui window`): a new one is made, as the
// program makes its default profile, when the folder it goes in exists.
#include <filesystem>
#include <optional>
#include <string>

namespace tamsu_dev {

// Nothing when DIR is a folder now (made here, private to the user, when only its parent existed);
// else the text that says why not and what to do.
std::optional<std::string> prepare_profile_folder(const std::filesystem::path& dir);

}  // namespace tamsu_dev
