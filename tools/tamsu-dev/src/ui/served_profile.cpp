#include "ui/served_profile.hpp"

#include <iostream>

#include "app_core/paths.hpp"

namespace tamsu_dev {

namespace fs = std::filesystem;

std::optional<std::string> prepare_profile_folder(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return std::nullopt;
    if (fs::exists(dir, ec)) return "profile folder " + dir.string() + " is a file, not a folder: name a folder";
    // Only the last step is made: a parent that is not there is more likely a typing slip than a wish.
    const fs::path parent = fs::absolute(dir, ec).parent_path();
    if (!fs::is_directory(parent, ec))
        return "profile folder not found: " + dir.string() + ", and the folder it would go in (" + parent.string() +
               ") does not exist either: make that first (mkdir -p " + parent.string() + ") or name a new folder inside an existing one";
    if (auto made = app_core::paths::create_private_dir(dir); !made)
        return "profile folder " + dir.string() + " could not be made: " + made.error().message();
    std::cerr << "new profile folder: " << dir.string() << std::endl;
    return std::nullopt;
}

}  // namespace tamsu_dev
