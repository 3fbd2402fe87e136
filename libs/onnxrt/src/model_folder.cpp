/*
 * Looks for a model folder near the executable and falls back to a relative path without checking
 * that it exists.
 */
#include "onnxrt/model_folder.hpp"

#include <system_error>

namespace onnxrt {
namespace fs = std::filesystem;

fs::path model_folder_beside(const fs::path& exe_dir, std::string_view folder) {
    const fs::path sub = fs::path("models") / folder;
    std::error_code ec;
    if (!exe_dir.empty()) {
        if (auto beside = exe_dir / sub; fs::is_directory(beside, ec)) return beside;
        // For an executable in /opt/x/bin this tries /opt/x/share/tamsu/models/<folder>.
        if (auto installed = exe_dir.parent_path() / "share" / "tamsu" / sub; fs::is_directory(installed, ec)) return installed;
    }
    return sub;
}

fs::path model_folder_beside_program(std::string_view folder) {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    // An unreadable link yields an empty path, which skips both lookups beside the program.
    return model_folder_beside(ec ? fs::path() : exe.parent_path(), folder);
}

}  // namespace onnxrt
