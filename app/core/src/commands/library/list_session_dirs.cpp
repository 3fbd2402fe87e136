#include "app_core/commands/library/list_session_dirs.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "syncsafe/seam.hpp"

namespace app_core::commands::recordings {
namespace fs = std::filesystem;

namespace {

// Consecutive entries that fail to read before the listing gives up on the rest: a folder whose
// reading fails at the same place every time must not be read forever.
constexpr int kFailuresInARow = 64;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

syncsafe::Result<std::vector<SessionDir>> list_stamped_session_dirs(const fs::path& sessions_dir) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(sessions_dir.c_str()));
    if (!dir) {
        if (errno == ENOENT) return std::vector<SessionDir>{};
        const std::error_code ec(errno, std::generic_category());
        return std::unexpected(syncsafe::Error(ec, sessions_dir.string() + ": " + ec.message()));
    }
    std::vector<SessionDir> out;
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
        // A manifest that is a link is none: what it points at is not this session's.
        struct stat manifest{};
        if (::lstat((path / "manifest.json").c_str(), &manifest) != 0 || S_ISDIR(manifest.st_mode) || S_ISLNK(manifest.st_mode)) continue;
        out.push_back({path, file_cache::stamp_from(st), file_cache::stamp_from(manifest)});
    }
    return out;
}

syncsafe::Result<std::vector<fs::path>> list_session_dirs(const fs::path& sessions_dir) {
    auto dirs = list_stamped_session_dirs(sessions_dir);
    if (!dirs) return std::unexpected(dirs.error());
    std::vector<fs::path> out;
    out.reserve(dirs->size());
    for (auto& dir : *dirs) out.push_back(std::move(dir.path));
    return out;
}

}  // namespace app_core::commands::recordings
