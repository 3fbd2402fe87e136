#include "app_core/commands/library/cut_journal.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app_core/commands/library/delete_session.hpp"
#include "app_core/sessions/session_id.hpp"
#include "app_core/sessions/session_staging.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "logging/log.hpp"
#include "records/manifest_store.hpp"
#include "records/uuid.hpp"
#include "syncsafe/confine.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::library {

namespace fs = std::filesystem;
using error::AppError;

namespace {

constexpr std::string_view kPhases[] = {"prepare", "commit", "finished"};

bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// A path the journal names, kept inside its folder; a stored record is not trusted with ".." or a root.
std::optional<fs::path> inside(const fs::path& dir, std::string_view relative) {
    auto rel = syncsafe::confined_relative(relative);
    if (!rel || rel->empty()) return std::nullopt;
    return dir / *rel;
}

// The split's new folder as the journal names it, or none for a name that is no session id.
std::optional<fs::path> new_folder_of(const fs::path& session_dir, const CutJournal& j) {
    if (j.op != "split" || !sessions::is_valid_session_id(j.new_session_id)) return std::nullopt;
    return session_dir.parent_path() / j.new_session_id;
}

CutResult<> io_step(const syncsafe::Result<void>& r, std::string_view what, const fs::path& path) {
    if (r || r.error().is(std::errc::no_such_file_or_directory)) return {};
    return std::unexpected(AppError::io(fmt::format("{} {}: {}", what, path.string(), r.error().message())));
}

// A far chunk folder out of the session in one rename, into this roll-forward's folder of the trash
// (made and held on first use). Another file system has no rename: there it is removed in place.
CutResult<> move_aside(const fs::path& session_dir, const fs::path& from, std::size_t n, std::optional<TrashedChunks>& aside) {
    if (!aside) {
        auto nonce = records::draw_uuid_v4();
        fs::path folder = session_dir.parent_path() / sessions::TRASH_FOLDER /
                          fmt::format("{}.cut-{}", session_dir.filename().string().substr(0, 200), nonce ? nonce->substr(0, 8) : std::to_string(::getpid()));
        if (auto r = io_step(syncsafe::create_dir_all(folder), "create", folder); !r) return r;
        auto held = sessions::hold_folder(folder);
        if (!held) return std::unexpected(AppError::io(fmt::format("hold {}: {}", folder.string(), held.error().message())));
        aside = TrashedChunks{std::move(folder), std::move(*held)};
    }
    auto moved = syncsafe::rename(from, aside->folder / std::to_string(n));
    if (!moved && moved.error().is(std::errc::cross_device_link)) return io_step(syncsafe::remove_dir_all(from), "remove", from);
    return io_step(moved, "remove", from);
}

// Whether FOLDER, which the journal reserved, is still this split's: its mark (or the mark's
// temporary file, a write the crash may have cut short) names the source, or nothing was put in it
// yet. A folder the journal names may be another's only in the instant after a lost race for the
// name, before the journal moves on to the next one; such a folder carries no mark of this source.
bool reserved_by_this_split(const fs::path& session_dir, const fs::path& folder) {
    const std::string source = session_dir.filename().string();
    if (auto mark = syncsafe::read_own_file(folder / SPLIT_SOURCE_MARK)) return *mark == source;
    if (auto partial = syncsafe::read_own_file(syncsafe::temp_path(folder / SPLIT_SOURCE_MARK))) return source.starts_with(*partial);
    std::error_code ec;
    return fs::is_empty(folder, ec) && !ec;
}

// The reserved folder leaves the library in one rename, into the trash, and is emptied there: a
// crash at any point leaves it whole in its place (and marked) or in the trash, which the sweep clears.
void remove_new_folder(const fs::path& session_dir, const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
    if (!reserved_by_this_split(session_dir, folder)) {
        logging::warn(SESSION_LOG_TARGET, "cut recovery: {} is not this split's; left alone", folder.string());
        return;
    }
    std::optional<TrashedChunks> aside;
    if (auto r = move_aside(folder, folder, 0, aside); !r) {
        logging::warn(SESSION_LOG_TARGET, "cut recovery: remove {}: {}", folder.string(), r.error().message());
        return;
    }
    if (aside)
        if (auto r = syncsafe::remove_dir_all(aside->folder); !r)
            logging::warn(SESSION_LOG_TARGET, "cut recovery: remove {}: {}", aside->folder.string(), r.error().message());
}

// The source a reserved folder's mark (or its temporary file, when that holds a whole id) names.
std::optional<std::string> marked_source(const fs::path& folder) {
    for (const fs::path& mark : {folder / SPLIT_SOURCE_MARK, syncsafe::temp_path(folder / SPLIT_SOURCE_MARK)})
        if (auto id = syncsafe::read_own_file(mark); id && sessions::is_valid_session_id(*id)) return *id;
    return std::nullopt;
}

// Folders a split reserved whose journal is gone (a recovery of an earlier build left them alone):
// never listed (no manifest.json), marked with their source, and named by no journal of it. What
// they hold is a copy of the source's audio and text, so they go as a roll-back removes them.
void remove_abandoned_split_folders(const fs::path& sessions_dir) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(sessions_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path folder = it->path();
        const std::string name = folder.filename().string();
        std::error_code entry;
        if (!sessions::is_valid_session_id(name) || !fs::is_directory(it->symlink_status(entry)) || exists_no_follow(folder / "manifest.json"))
            continue;
        const auto source = marked_source(folder);
        if (!source || *source == name) continue;
        const fs::path source_dir = sessions_dir / *source;
        std::optional<records::SessionLock> lock;
        if (fs::is_directory(fs::symlink_status(source_dir, entry))) {
            // A split of the source under way names the folder in its journal before it makes it.
            auto held = records::lock_session(source_dir);
            if (!held) continue;
            lock.emplace(std::move(*held));
            if (auto j = read_cut_journal(source_dir); j && j->op == "split" && j->new_session_id == name) continue;
        }
        logging::info(SESSION_LOG_TARGET, "cut recovery: {} was reserved by a split of {} that was rolled back; removed", name, *source);
        remove_new_folder(sessions_dir / *source, folder);
    }
}

}  // namespace

std::optional<CutJournal> read_cut_journal(const fs::path& session_dir) {
    auto bytes = syncsafe::read_own_file(session_dir / CUT_JOURNAL);
    if (!bytes) return std::nullopt;
    auto v = nlohmann::json::parse(*bytes, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    try {
        CutJournal j;
        j.op = v.at("op").get<std::string>();
        j.cut_ms = v.at("cut_ms").get<std::uint64_t>();
        const auto phase = v.at("phase").get<std::string>();
        if (phase == kPhases[0]) j.phase = CutPhase::Prepare;
        else if (phase == kPhases[1]) j.phase = CutPhase::Commit;
        else if (phase == kPhases[2]) j.phase = CutPhase::Finished;
        else return std::nullopt;
        j.new_session_id = v.value("new_session_id", "");
        j.replace = v.value("replace", std::vector<std::string>{});
        j.remove = v.value("remove", std::vector<std::string>{});
        j.chunk_folders = v.value("chunk_folders", std::vector<std::string>{});
        j.outcome = v.value("outcome", "");
        if (j.op != "split" && j.op != "truncate") return std::nullopt;
        return j;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

CutResult<> write_cut_journal(const fs::path& session_dir, const CutJournal& j) {
    const nlohmann::ordered_json v{{"op", j.op},
                                   {"cut_ms", j.cut_ms},
                                   {"phase", kPhases[static_cast<int>(j.phase)]},
                                   {"new_session_id", j.new_session_id},
                                   {"replace", j.replace},
                                   {"remove", j.remove},
                                   {"chunk_folders", j.chunk_folders},
                                   {"outcome", j.outcome}};
    if (auto w = syncsafe::write_atomic(session_dir / CUT_JOURNAL, v.dump(2)); !w)
        return std::unexpected(AppError::io(fmt::format("write {}: {}", (session_dir / CUT_JOURNAL).string(), w.error().message())));
    return {};
}

bool cut_interrupted(const fs::path& session_dir) {
    auto j = read_cut_journal(session_dir);
    if (j) return j->phase != CutPhase::Finished;
    // A journal that cannot be read still says a cut was under way.
    return exists_no_follow(session_dir / CUT_JOURNAL) || exists_no_follow(session_dir / CUT_STAGING) ||
           exists_no_follow(syncsafe::temp_path(session_dir / CUT_JOURNAL));
}

void roll_back_cut(const fs::path& session_dir, const CutJournal& j) {
    if (auto r = syncsafe::remove_dir_all(session_dir / CUT_STAGING); !r && !r.error().is(std::errc::no_such_file_or_directory))
        logging::warn(SESSION_LOG_TARGET, "cut recovery: remove {}: {}", (session_dir / CUT_STAGING).string(), r.error().message());
    if (auto folder = new_folder_of(session_dir, j)) remove_new_folder(session_dir, *folder);
    (void)syncsafe::remove_file(session_dir / CUT_JOURNAL);
    // A journal write the crash cut short leaves its temporary file.
    (void)syncsafe::remove_file(syncsafe::temp_path(session_dir / CUT_JOURNAL));
    (void)syncsafe::sync_dir(session_dir);
}

CutResult<> roll_forward_cut(const fs::path& session_dir, const CutJournal& j, std::optional<TrashedChunks>* trashed) {
    const auto target = new_folder_of(session_dir, j);
    if (j.op == "split" && !target) return std::unexpected(AppError::config("cut journal names no new session"));
    std::optional<TrashedChunks> aside;
    for (std::size_t n = 0; n < j.chunk_folders.size(); ++n) {
        const auto& rel = j.chunk_folders[n];
        auto from = inside(session_dir, rel);
        if (!from || !exists_no_follow(*from)) continue;
        if (target) {
            auto to = inside(*target, rel);
            if (!to || exists_no_follow(*to)) continue;
            if (auto r = io_step(syncsafe::create_dir_all(to->parent_path()), "create", to->parent_path()); !r) return r;
            if (auto r = io_step(syncsafe::rename(*from, *to), "move", *from); !r) return r;
        } else if (auto r = move_aside(session_dir, *from, n, aside); !r) {
            return r;
        }
    }
    std::vector<syncsafe::File> replaced;
    for (const auto& rel : j.replace) {
        auto staged = inside(session_dir / CUT_STAGING, rel);
        auto real = inside(session_dir, rel);
        // Never written through a link out of the session (a linked chunks/).
        if (!staged || !real || !exists_no_follow(*staged) || !syncsafe::confined_path(session_dir, rel)) continue;
        // Held only to move the freeing elsewhere: a file that does not open at once is not waited for.
        if (const int old = ::open(real->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); old >= 0) replaced.emplace_back(old);
        if (auto r = io_step(syncsafe::rename(*staged, *real), "replace", *real); !r) return r;
    }
    // A replaced track is megabytes of cached pages and blocks to free: that waits for nothing.
    sessions::close_in_background(std::move(replaced));
    for (const auto& rel : j.remove)
        if (auto path = inside(session_dir, rel))
            if (auto r = io_step(syncsafe::remove_file(*path), "remove", *path); !r) return r;
    if (target) {
        const fs::path pending = *target / SPLIT_PENDING_MANIFEST;
        if (exists_no_follow(pending))
            if (auto r = io_step(syncsafe::rename(pending, *target / "manifest.json"), "write", *target / "manifest.json"); !r) return r;
        if (auto r = io_step(syncsafe::remove_file(*target / SPLIT_SOURCE_MARK), "remove", *target / SPLIT_SOURCE_MARK); !r) return r;
    }
    if (auto r = io_step(syncsafe::remove_dir_all(session_dir / CUT_STAGING), "remove", session_dir / CUT_STAGING); !r) return r;
    // The renames above are on disk before the journal goes; until then a recovery would redo them.
    std::vector<fs::path> changed{session_dir};
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(session_dir / "chunks", ec))) changed.push_back(session_dir / "chunks");
    if (target) changed.insert(changed.end(), {*target, *target / "chunks"});
    (void)syncsafe::sync_dirs(changed);
    if (aside) {
        if (trashed)
            *trashed = std::move(aside);
        else
            (void)syncsafe::remove_dir_all(aside->folder);
    }
    return {};
}

CutResult<CutRecovery> recover_cut_locked(const fs::path& session_dir) {
    auto j = read_cut_journal(session_dir);
    if (!j) {
        // No readable journal: the cut never reached its first write, or its journal is damaged; in
        // both cases nothing of the session was replaced yet, so what lies aside goes.
        if (!cut_interrupted(session_dir)) return CutRecovery::Nothing;
        roll_back_cut(session_dir, CutJournal{});
        logging::warn(SESSION_LOG_TARGET, "cut recovery: {}: unreadable journal; staged files removed", session_dir.string());
        return CutRecovery::RolledBack;
    }
    (void)syncsafe::remove_file(syncsafe::temp_path(session_dir / CUT_JOURNAL));
    if (j->phase == CutPhase::Finished) return CutRecovery::Nothing;
    if (j->phase == CutPhase::Prepare) {
        roll_back_cut(session_dir, *j);
        logging::info(SESSION_LOG_TARGET, "cut recovery: {} of {} at {}ms rolled back", j->op, session_dir.filename().string(), j->cut_ms);
        return CutRecovery::RolledBack;
    }
    if (auto r = roll_forward_cut(session_dir, *j); !r) return std::unexpected(r.error());
    j->phase = CutPhase::Finished;
    if (auto w = write_cut_journal(session_dir, *j); !w) return std::unexpected(w.error());
    logging::info(SESSION_LOG_TARGET, "cut recovery: {} of {} at {}ms finished", j->op, session_dir.filename().string(), j->cut_ms);
    return CutRecovery::Finished;
}

CutResult<CutRecovery> recover_interrupted_cut(const fs::path& session_dir) {
    if (!cut_interrupted(session_dir)) return CutRecovery::Nothing;
    auto lock = records::lock_session(session_dir);
    if (!lock) return std::unexpected(AppError::io(lock.error().message));
    return recover_cut_locked(session_dir);
}

void recover_interrupted_operations(const fs::path& profile) {
    const fs::path sessions_dir = profile / "sessions";
    if (auto dirs = sessions::list_session_dirs(sessions_dir))
        for (const auto& dir : *dirs)
            if (auto r = recover_interrupted_cut(dir); !r)
                logging::warn(SESSION_LOG_TARGET, "cut recovery: {}: {}", dir.filename().string(), r.error().message());
    remove_abandoned_split_folders(sessions_dir);
    if (const auto n = sessions::remove_abandoned_folders(sessions_dir); n > 0)
        logging::info(SESSION_LOG_TARGET, "sweep: removed {} abandoned import or deletion folder(s)", n);
    // Last, once every session is whole or gone: the counts of the sessions as they now stand.
    sessions::settle_tag_counts(profile);
}

}  // namespace app_core::commands::library
