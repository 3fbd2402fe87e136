#include "app_core/sessions/session_staging.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app_core/sessions/list_session_dirs.hpp"
#include "background/work.hpp"
#include "logging/log.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::sessions {

namespace fs = std::filesystem;

// The start-up sweep logs as the session commands it serves.
constexpr std::string_view SESSION_LOG_TARGET = "app_core::commands::session";

namespace {

// The ids the importers reserve as an empty folder before their staged session is renamed onto it.
bool is_import_id(const std::string& name) { return name.starts_with("tamsu-import-") || name.starts_with("tamsu-note-"); }

std::vector<syncsafe::FolderItem> listed(const fs::path& folder) {
    auto items = syncsafe::list_folder(folder);
    return items ? std::move(*items) : std::vector<syncsafe::FolderItem>{};
}

bool remove_unheld(const fs::path& folder) {
    auto held = hold_folder(folder);
    if (!held && held.error().is(std::errc::operation_would_block)) return false;
    auto removed = syncsafe::remove_dir_all(folder);
    if (!removed) {
        logging::warn(SESSION_LOG_TARGET, "sweep: remove {}: {}", folder.string(), removed.error().message());
        return false;
    }
    return true;
}

// Removals still running on their threads, so an exit can wait for them.
background::Group& removals() {
    static auto* group = new background::Group;  // outlives every removal thread, even one past exit
    return *group;
}

}  // namespace

HeldFolder& HeldFolder::operator=(HeldFolder&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

HeldFolder::~HeldFolder() {
    if (fd_ >= 0) ::close(fd_);
}

syncsafe::Result<HeldFolder> hold_folder(const fs::path& folder) {
    auto opened = syncsafe::open_folder(folder, O_RDONLY | O_NOFOLLOW);
    if (!opened) return std::unexpected(opened.error());
    const int fd = opened->release();
    HeldFolder held(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == ENOLCK || errno == EOPNOTSUPP) break;
        return std::unexpected(syncsafe::Error::from_errno(errno));
    }
    return held;
}

void remove_in_background(fs::path folder, HeldFolder held) {
    // Plain removal, quiet: the folder is no longer the library's, and a failure only leaves it to
    // the sweep (as does a removal with no thread to run on: the hold ends with the lambda).
    (void)background::start(
        "tamsu-remove",
        [folder = std::move(folder), held = std::move(held)]() mutable {
            (void)syncsafe::remove_dir_all(folder);
            held = HeldFolder();
        },
        &removals());
}

bool wait_background_removals(std::chrono::milliseconds limit) { return removals().wait_idle(limit); }

void close_in_background(std::vector<syncsafe::File> files) {
    if (files.empty()) return;
    // Without a thread to spare they close here, as the work is dropped.
    (void)background::start("tamsu-close", [files = std::move(files)]() mutable { files.clear(); });
}

std::size_t remove_abandoned_folders(const fs::path& sessions) {
    std::size_t removed = 0;
    // Each folder is read through its own handle: a linked .staging or .trash is refused (and warned
    // of) rather than emptied, wherever it leads.
    for (const auto& item : listed(sessions / STAGING_FOLDER)) {
        if (!remove_unheld(sessions / STAGING_FOLDER / item.name)) continue;
        ++removed;
        // The id the import reserved goes with it, while it is still the empty folder it made.
        (void)syncsafe::remove_empty_dir(sessions / item.name);
    }
    for (const auto& item : listed(sessions / TRASH_FOLDER))
        if (remove_unheld(sessions / TRASH_FOLDER / item.name)) ++removed;
    for (const auto& item : listed(sessions))
        if (item.folder && is_import_id(item.name) && syncsafe::remove_empty_dir(sessions / item.name)) ++removed;
    return removed;
}

}  // namespace app_core::sessions
