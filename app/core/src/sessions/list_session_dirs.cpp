#include "app_core/sessions/list_session_dirs.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "syncsafe/seam.hpp"

namespace app_core::sessions {
namespace fs = std::filesystem;

namespace {

// Consecutive entries that fail to read before the listing gives up on the rest: a folder whose
// reading fails at the same place every time must not be read forever.
constexpr int kFailuresInARow = 64;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

syncsafe::Result<std::vector<fs::path>> list_session_dirs(const fs::path& sessions_dir) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(sessions_dir.c_str()));
    if (!dir) {
        if (errno == ENOENT) return std::vector<fs::path>{};
        const std::error_code ec(errno, std::generic_category());
        return std::unexpected(syncsafe::Error(ec, sessions_dir.string() + ": " + ec.message()));
    }
    std::vector<fs::path> out;
    for (int failures = 0; failures < kFailuresInARow;) {
        errno = 0;
        const dirent* entry = nullptr;
        if (int injected = syncsafe::seam::injected_fault(syncsafe::seam::Step::ReadDirEntry, sessions_dir))
            errno = injected;
        else
            entry = ::readdir(dir.get());
        if (!entry) {
            if (errno == 0) break;
            // An entry that cannot be read is left out; the ones after it are still listed.
            ++failures;
            continue;
        }
        failures = 0;
        const std::string name = entry->d_name;
        if (name.starts_with('.')) continue;
        const fs::path path = sessions_dir / name;
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;  // links are no sessions
        std::error_code ec;
        // A manifest that is a link is none: what it points at is not this session's.
        const auto manifest = fs::symlink_status(path / "manifest.json", ec);
        if (ec || !fs::exists(manifest) || fs::is_directory(manifest) || fs::is_symlink(manifest)) continue;
        out.push_back(path);
    }
    return out;
}

}  // namespace app_core::sessions
