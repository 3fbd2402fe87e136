#include "app_core/sessions/list_session_dirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "app_core/paths.hpp"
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

using OpenDir = std::unique_ptr<DIR, DirCloser>;

// The sessions folder opened for listing; none (and no error) when it does not exist.
syncsafe::Result<OpenDir> open_sessions(const fs::path& sessions_dir) {
    OpenDir dir(::opendir(sessions_dir.c_str()));
    if (dir || errno == ENOENT) return dir;
    const std::error_code ec(errno, std::generic_category());
    return std::unexpected(syncsafe::Error(ec, sessions_dir.string() + ": " + ec.message()));
}

std::vector<std::string> names_in(DIR* dir, const fs::path& sessions_dir) {
    std::vector<std::string> names;
    for (int failures = 0; failures < kFailuresInARow;) {
        errno = 0;
        const dirent* entry = nullptr;
        if (int injected = syncsafe::seam::injected_fault(syncsafe::seam::Step::ReadDirEntry, sessions_dir))
            errno = injected;
        else
            entry = ::readdir(dir);
        if (!entry) {
            if (errno == 0) break;
            // An entry that cannot be read is left out; the ones after it are still listed.
            ++failures;
            continue;
        }
        failures = 0;
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    return names;
}

}  // namespace

syncsafe::Result<std::vector<std::string>> list_session_names(const fs::path& sessions_dir) {
    auto dir = open_sessions(sessions_dir);
    if (!dir) return std::unexpected(dir.error());
    if (!*dir) return std::vector<std::string>{};
    return names_in(dir->get(), sessions_dir);
}

std::optional<SessionDir> stamp_session_dir(int sessions_fd, std::string name) {
    struct stat folder{}, manifest{};
    // Links are no sessions, and a manifest that is a link is none: what it points at is not this session's.
    if (::fstatat(sessions_fd, name.c_str(), &folder, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(folder.st_mode) ||
        ::fstatat(sessions_fd, (name + "/manifest.json").c_str(), &manifest, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(manifest.st_mode) ||
        S_ISLNK(manifest.st_mode))
        return std::nullopt;
    return SessionDir{std::move(name), syncsafe::stamp_from(folder), syncsafe::stamp_from(manifest)};
}

syncsafe::Result<std::vector<SessionDir>> list_stamped_session_dirs(const fs::path& sessions_dir) {
    auto dir = open_sessions(sessions_dir);
    if (!dir) return std::unexpected(dir.error());
    if (!*dir) return std::vector<SessionDir>{};
    auto names = names_in(dir->get(), sessions_dir);
    const int fd = ::dirfd(dir->get());
    // Two metadata reads per entry, relative to the open folder and spread over the processors: in
    // a library of thousands of sessions they are most of a listing's time.
    std::vector<std::optional<SessionDir>> stamped(names.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, names.size(), 256), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) stamped[i] = stamp_session_dir(fd, std::move(names[i]));
    });
    std::vector<SessionDir> out;
    out.reserve(stamped.size());
    for (auto& one : stamped)
        if (one) out.push_back(std::move(*one));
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

bool is_file(const fs::path& path) {
    std::error_code ec;
    // Not followed: a link in a session folder stands for no file.
    const auto st = fs::symlink_status(path, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st) && !fs::is_symlink(st);
}

std::expected<fs::path, error::AppError> existing_session_dir(const fs::path& profile, std::string_view session_id) {
    fs::path dir = paths::session_dir(profile, session_id);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::unexpected(error::AppError::session_not_found(std::string(session_id)));
    return dir;
}

}  // namespace app_core::sessions
