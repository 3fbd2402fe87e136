#include "app_core/sessions/list_session_dirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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

syncsafe::Result<std::vector<SessionDir>> list_stamped_session_dirs(const fs::path& sessions_dir) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(sessions_dir.c_str()));
    if (!dir) {
        if (errno == ENOENT) return std::vector<SessionDir>{};
        const std::error_code ec(errno, std::generic_category());
        return std::unexpected(syncsafe::Error(ec, sessions_dir.string() + ": " + ec.message()));
    }
    std::vector<std::string> names;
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
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }

    // Two metadata reads per entry, relative to the open folder and spread over the processors: in
    // a library of thousands of sessions they are most of a listing's time.
    struct Probe {
        bool session = false;
        struct stat folder{}, manifest{};
    };
    std::vector<Probe> probes(names.size());
    const int fd = ::dirfd(dir.get());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, names.size(), 256), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            Probe& p = probes[i];
            // Links are no sessions, and a manifest that is a link is none: what it points at is not this session's.
            p.session = ::fstatat(fd, names[i].c_str(), &p.folder, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(p.folder.st_mode) &&
                        ::fstatat(fd, (names[i] + "/manifest.json").c_str(), &p.manifest, AT_SYMLINK_NOFOLLOW) == 0 &&
                        !S_ISDIR(p.manifest.st_mode) && !S_ISLNK(p.manifest.st_mode);
        }
    });
    std::vector<SessionDir> out;
    out.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        if (probes[i].session)
            out.push_back({std::move(names[i]), syncsafe::stamp_from(probes[i].folder), syncsafe::stamp_from(probes[i].manifest)});
    return out;
}

syncsafe::Result<std::vector<fs::path>> list_session_dirs(const fs::path& sessions_dir) {
    auto dirs = list_stamped_session_dirs(sessions_dir);
    if (!dirs) return std::unexpected(dirs.error());
    std::vector<fs::path> out;
    out.reserve(dirs->size());
    for (const auto& dir : *dirs) out.push_back(sessions_dir / dir.name);
    return out;
}

}  // namespace app_core::sessions
