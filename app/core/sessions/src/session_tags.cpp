/*
 * Keeps each tag's stored use count in step with the sessions that carry the tag. A change is
 * bracketed by a TagUseChange: its constructor makes a marker folder under the profile and holds a
 * lock on it, and finish() counts again and clears the mark. A change that ends without finishing
 * drops the lock but leaves the folder. load_counted_tags and settle_tag_counts take such an
 * unheld folder as the sign that the counts must be made again.
 */
#include "app_core/sessions/session_tags.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/listing_store.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "jsonrec/utf8.hpp"
#include "logging/log.hpp"
#include "records/manifest_store.hpp"
#include "records/uuid.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::sessions {

namespace fs = std::filesystem;
using error::AppError;

namespace {

constexpr std::string_view LOG_TARGET = "app_core::sessions::tags";

// The marks nobody holds any more, each held now by the caller.
std::vector<std::pair<fs::path, HeldFolder>> abandoned_marks(const fs::path& profile) {
    std::vector<std::pair<fs::path, HeldFolder>> out;
    const fs::path marks = profile / TAG_COUNT_MARKS;
    auto items = syncsafe::list_folder(marks);
    if (!items) return out;
    for (const auto& item : *items) {
        if (!item.folder) continue;
        // hold_folder does not wait: a mark whose change is still running refuses the lock and is
        // passed over.
        if (auto held = hold_folder(marks / item.name)) out.emplace_back(marks / item.name, std::move(*held));
    }
    return out;
}

std::expected<void, AppError> recount(const fs::path& profile) {
    // No tag, no count: a profile without tags is left without tags.json and its lock file.
    auto cached = file_cache::load_tags(profile);
    // Only a list that loaded and is empty ends here; a failed load goes on to the locked load,
    // whose error is returned.
    if (cached && cached->tags.empty()) return {};
    auto locked = file_cache::load_tags_locked(profile);
    if (!locked) return std::unexpected(locked.error());
    auto changed = count_tag_uses(profile, locked->record);
    if (!changed) return std::unexpected(changed.error());
    if (*changed) return file_cache::save_tags(profile, locked->record);
    return {};
}

// Counts again when ALWAYS or some change was left unfinished, then clears the marks left.
std::expected<void, AppError> settle(const fs::path& profile, bool always) {
    auto left = abandoned_marks(profile);
    if (left.empty() && !always) return {};
    // A failed count returns before any mark is removed, so the next reader finds them and tries
    // again.
    if (auto counted = recount(profile); !counted) return counted;
    for (auto& [mark, held] : left) (void)syncsafe::remove_empty_dir(mark);
    return {};
}

}  // namespace

// Reads the manifests themselves, not the listing rows. A folder whose manifest does not load is
// passed over, and a failed listing gives an empty result, so empty does not prove the tag unused.
std::vector<std::string> sessions_using_tag(const fs::path& profile, std::string_view tag_id) {
    std::vector<std::string> out;
    auto folders = sessions::list_session_dirs(profile / "sessions");
    if (!folders) return out;
    for (const auto& folder : *folders) {
        auto manifest = records::load_manifest(folder);
        if (manifest && std::ranges::find(manifest->tag_ids, tag_id) != manifest->tag_ids.end())
            out.push_back(jsonrec::lossy_utf8(folder.filename().string()));
    }
    return out;
}

std::expected<void, AppError> remove_tag_from_session(const fs::path& profile, std::string_view session_id, std::string_view tag_id) {
    auto edited = edit_session_manifest(profile, session_id, [&](records::SessionManifest& m) {
        // Erases every copy of the id, should the list hold it twice, and reports whether there
        // was one.
        return std::erase(m.tag_ids, tag_id) > 0;
    });
    if (!edited) return std::unexpected(edited.error());
    return {};
}

TagUseChange::TagUseChange(fs::path profile, bool changes) : profile_(std::move(profile)), changes_(changes) {
    if (!changes) return;
    const fs::path marks = profile_ / TAG_COUNT_MARKS;
    auto made = syncsafe::create_dir_all(marks);
    // A reader may take a mark made a moment ago for an abandoned one and clear it: then another.
    for (int attempt = 0; made && attempt < 3; ++attempt) {
        auto nonce = records::draw_uuid_v4();
        // Without a nonce the name comes from the process id and the attempt: process 4711 tries
        // "4711-0", then "4711-1".
        const fs::path mark = marks / (nonce ? *nonce : std::to_string(::getpid()) + "-" + std::to_string(attempt));
        if (auto created = syncsafe::create_dir(mark); !created) {
            made = std::unexpected(created.error());
            break;
        }
        if (auto held = hold_folder(mark)) {
            // Set only once the lock is held, so clear_mark() never removes a folder this object
            // does not own.
            mark_ = mark;
            held_ = std::move(*held);
            return;
        }
    }
    // Without a mark a reader cannot tell the change from a finished one; the sweep counts again all
    // the same.
    logging::warn(LOG_TARGET, "tag counts: no mark for a change under {}: {}", marks.string(),
                  made ? std::string("held by another") : made.error().message());
}

// Destroying an unfinished change closes held_ but leaves the mark's folder, which is what tells a
// later reader to count again.
TagUseChange::~TagUseChange() = default;

void TagUseChange::clear_mark() {
    // The folder goes while its lock is still held, so no reader can claim it in between. Clearing
    // changes_ afterwards makes a second finish() return at once.
    if (!mark_.empty()) (void)syncsafe::remove_empty_dir(mark_);
    held_ = HeldFolder();
    mark_.clear();
    changes_ = false;
}

std::expected<void, AppError> TagUseChange::finish() {
    if (!changes_) return {};
    if (auto counted = recount(profile_); !counted) return counted;
    clear_mark();
    return {};
}

// For a caller that already holds the tags lock: the counts go into its own record and are saved
// with its other edits in one write. The mark is cleared only after that save, so a failure before
// it leaves the mark in place.
std::expected<void, AppError> TagUseChange::finish(file_cache::Locked<records::TagsFile>& tags) {
    if (changes_)
        if (auto changed = count_tag_uses(profile_, tags.record); !changed) return std::unexpected(changed.error());
    if (auto saved = file_cache::save_tags(profile_, tags.record); !saved) return saved;
    if (changes_) clear_mark();
    return {};
}

// Updates the counts in the record and returns whether one differed; saving is left to the caller.
std::expected<bool, AppError> count_tag_uses(const fs::path& profile, records::TagsFile& file) {
    if (file.tags.empty()) return false;
    // The listing's rows, trusted only while each folder and manifest keeps the stamps it was read with.
    auto rows = stored_listing_rows(profile);
    if (!rows) return std::unexpected(rows.error());
    std::unordered_map<std::string, std::uint64_t> carriers;
    for (auto& row : *rows) {
        // A session counts once for a tag however often it lists it: [b, a, b] sorts to [a, b, b]
        // and is cut to [a, b].
        std::ranges::sort(row.tag_ids);
        const auto [first, last] = std::ranges::unique(row.tag_ids);
        row.tag_ids.erase(first, last);
        for (const auto& id : row.tag_ids) ++carriers[id];
    }
    bool changed = false;
    for (auto& t : file.tags) {
        const auto it = carriers.find(t.id);
        // A tag that no row carries gets 0, and a larger total stops at the 32-bit maximum instead
        // of wrapping round.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(it == carriers.end() ? 0 : it->second, std::numeric_limits<std::uint32_t>::max()));
        if (t.use_count != n) {
            t.use_count = n;
            changed = true;
        }
    }
    return changed;
}

std::expected<records::TagsFile, AppError> load_counted_tags(const fs::path& profile) {
    // A failure to settle is only logged; the tags are still returned, with the counts as they
    // were stored.
    if (auto settled = settle(profile, false); !settled)
        logging::warn(LOG_TARGET, "tag counts: {}", settled.error().message());
    return file_cache::load_tags(profile);
}

void settle_tag_counts(const fs::path& profile) {
    if (auto settled = settle(profile, true); !settled) logging::warn(LOG_TARGET, "sweep: tag counts: {}", settled.error().message());
}

}  // namespace app_core::sessions
