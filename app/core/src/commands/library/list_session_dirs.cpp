#include "app_core/commands/library/list_session_dirs.hpp"

namespace app_core::commands::recordings {
namespace fs = std::filesystem;

syncsafe::Result<std::vector<fs::path>> list_session_dirs(const fs::path& sessions_dir) {
    std::error_code ec;
    fs::directory_iterator it(sessions_dir, ec);
    if (ec == std::errc::no_such_file_or_directory) return std::vector<fs::path>{};
    if (ec) return std::unexpected(syncsafe::Error(ec, sessions_dir.string() + ": " + ec.message()));
    std::vector<fs::path> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
        if (it->path().filename().string().starts_with('.')) continue;
        // A manifest that is a link is none: what it points at is not this session's.
        const auto manifest = fs::symlink_status(it->path() / "manifest.json", entry_ec);
        if (entry_ec || !fs::exists(manifest) || fs::is_directory(manifest) || fs::is_symlink(manifest)) continue;
        out.push_back(it->path());
    }
    return out;
}

}  // namespace app_core::commands::recordings
