/*
 * Keeps a profile's tags: lists, searches, creates, updates and deletes them, and assigns them to
 * sessions. Lists and searches load the tags with their use counts and sort them through in_order.
 * Creating and updating load the store locked and keep that result until the save, so the
 * uniqueness check still holds for what is written. Deleting and assigning also touch session
 * manifests, so they open a TagUseChange before the first edit and finish it after the last.
 */
#include "app_core/commands/library/tags.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app_core/file_cache.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "app_core/sessions/session_meta.hpp"
#include "app_core/sessions/session_tags.hpp"
#include "app_core/machine.hpp"
#include "records/term_list.hpp"
#include "records/unicode_text.hpp"
#include "records/uuid.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::library {

using records::Tag;

namespace {

// The tags in list order, each with its lower-cased name (computed once, also for the search).
struct Keyed {
    std::string key;
    Tag tag;
};

// Most used tags come first, then names by lower-cased text: "Zoo" used 5 times precedes "alpha"
// and "Beta" used twice each. Tags equal in both keep their stored order.
std::vector<Keyed> in_order(std::vector<Tag> tags) {
    std::vector<Keyed> keyed;
    keyed.reserve(tags.size());
    for (auto& t : tags) {
        // The key has to be made before the tag is moved away on the next line.
        std::string key = text::to_lower(t.name);
        keyed.push_back({std::move(key), std::move(t)});
    }
    // std::string compares its bytes as unsigned values, so this is UTF-8 byte order, prefix first.
    std::ranges::stable_sort(keyed, [](const Keyed& a, const Keyed& b) {
        if (a.tag.use_count != b.tag.use_count) return a.tag.use_count > b.tag.use_count;
        return a.key < b.key;
    });
    return keyed;
}

// Accepts "#" followed by three or six hex digits, so "#abc" and "#a1b2c3" pass while "#abcd"
// fails.
std::expected<void, AppError> check_color(const std::string& color) {
    if (color.empty() || color[0] != '#') return std::unexpected(AppError::config("color must start with #"));
    // Skipping the first character relies on the empty check above. The cast matters because
    // isxdigit is undefined for negative values, which bytes outside ASCII can have as plain char.
    const bool hex = std::all_of(color.begin() + 1, color.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if ((color.size() != 4 && color.size() != 7) || !hex) return std::unexpected(AppError::config("invalid color hex: " + color));
    return {};
}

// Returns the trimmed name, which is both compared and stored, so "Work" and " Work " cannot exist
// side by side.
std::expected<std::string, AppError> checked_name(std::string_view name) {
    const std::string_view trimmed = text::trim_white_space(name);
    if (trimmed.empty()) return std::unexpected(AppError::config("tag name is empty"));
    return std::string(trimmed);
}

// Only A to Z fold: accented letters and every other character compare exactly.
bool same_name(std::string_view a, std::string_view b) { return text::ascii_iequals(a, b); }

// EXCEPT_ID lets a tag keep its own name in an update, such as a change from "work" to "Work". A
// new tag has no id to leave out and passes an empty one.
std::expected<void, AppError> check_unique(const std::vector<Tag>& tags, const std::string& name, std::string_view except_id) {
    for (const auto& t : tags)
        if (t.id != except_id && same_name(t.name, name)) return std::unexpected(AppError::config(fmt::format("a tag named {} already exists", name)));
    return {};
}

// A prompt is kept exactly as given once it holds anything but white space.
std::optional<std::string> stored_prompt(const std::optional<std::string>& prompt) {
    if (!prompt || records::unicode::is_blank(*prompt)) return std::nullopt;
    return prompt;
}

}  // namespace

void order_tags(std::vector<Tag>& tags) {
    auto keyed = in_order(std::move(tags));
    // in_order took the contents by move, so the vector is cleared to a known state before it is
    // filled again.
    tags.clear();
    for (auto& k : keyed) tags.push_back(std::move(k.tag));
}

std::expected<std::vector<Tag>, AppError> list_tags(const fs::path& profile) {
    auto file = sessions::load_counted_tags(profile);
    if (!file) return std::unexpected(file.error());
    order_tags(file->tags);
    // The vector is a member of a local, which a plain return would copy; the move avoids that.
    return std::move(file->tags);
}

std::expected<std::vector<Tag>, AppError> search_tags(const fs::path& profile, std::string_view query) {
    const std::string wanted = text::to_lower(query);
    auto file = sessions::load_counted_tags(profile);
    if (!file) return std::unexpected(file.error());
    std::vector<Tag> out;
    // Finds the query anywhere in the lower-cased name, so "WOR" matches "Homework". The matches
    // keep list order.
    for (auto& k : in_order(std::move(file->tags)))
        if (k.key.find(wanted) != std::string::npos) out.push_back(std::move(k.tag));
    return out;
}

std::expected<Tag, AppError> create_tag(const fs::path& profile, const records::CreateTagRequest& req) {
    // Colour and name are checked before the store is locked, so bad input never takes the lock.
    if (auto c = check_color(req.color_hex); !c) return std::unexpected(c.error());
    auto name = checked_name(req.name);
    if (!name) return std::unexpected(name.error());

    auto locked = file_cache::load_tags_locked(profile);
    if (!locked) return std::unexpected(locked.error());
    auto& file = locked->record;
    if (auto u = check_unique(file.tags, *name, {}); !u) return std::unexpected(u.error());
    Tag tag{records::new_uuid_v4(),
            std::move(*name),
            req.color_hex,
            stored_prompt(req.prompt_md),
            records::normalize_tag_text(req.vocab_md),
            static_cast<std::int64_t>(machine::unix_now()),
            0};
    file.tags.push_back(tag);
    if (auto saved = file_cache::save_tags(profile, file); !saved) return std::unexpected(saved.error());
    return tag;
}

// Changes only the fields present in the request. Every check comes before the first assignment,
// so a refused update leaves the record as it was loaded.
std::expected<Tag, AppError> update_tag(const fs::path& profile, const records::UpdateTagRequest& req) {
    if (req.color_hex)
        if (auto c = check_color(*req.color_hex); !c) return std::unexpected(c.error());

    auto locked = file_cache::load_tags_locked(profile);
    if (!locked) return std::unexpected(locked.error());
    auto& file = locked->record;
    std::optional<std::string> name;
    if (req.name) {
        auto checked = checked_name(*req.name);
        if (!checked) return std::unexpected(checked.error());
        if (auto u = check_unique(file.tags, *checked, req.id); !u) return std::unexpected(u.error());
        // Held aside until the tag itself has been found. A name that is already taken is
        // therefore reported before an unknown id.
        name = std::move(*checked);
    }
    auto it = std::ranges::find(file.tags, req.id, &Tag::id);
    if (it == file.tags.end()) return std::unexpected(AppError::config("no tag with id " + req.id));
    if (name) it->name = std::move(*name);
    if (req.color_hex) it->color_hex = *req.color_hex;
    // A blank prompt in the request clears the stored one, while a request without a prompt leaves
    // it alone.
    if (req.prompt_md) it->prompt_md = stored_prompt(req.prompt_md);
    if (req.vocab_md) it->vocab_md = records::normalize_tag_text(req.vocab_md);
    Tag updated = *it;
    if (auto saved = file_cache::save_tags(profile, file); !saved) return std::unexpected(saved.error());
    return updated;
}

std::expected<DeleteTagOutcome, AppError> delete_tag(const fs::path& profile, std::string_view id, bool force) {
    const auto users = sessions::sessions_using_tag(profile, id);
    // Without force a tag in use is refused before anything is changed, and the message gives the
    // number of sessions.
    if (!users.empty() && !force)
        return std::unexpected(AppError::config(fmt::format("{} session(s) reference this tag — pass force to detach and delete", users.size())));
    sessions::TagUseChange change(profile, force && !users.empty());
    // The sessions let go of the tag before it leaves the store, so a failure partway leaves the
    // tag defined for those that still use it.
    if (force)
        for (const auto& session_id : users)
            if (auto r = sessions::remove_tag_from_session(profile, session_id, id); !r) {
                (void)change.finish();  // the sessions detached so far
                // Returns the detach error itself; the result of finish is dropped so that it
                // cannot hide the cause.
                return std::unexpected(r.error());
            }

    auto locked = file_cache::load_tags_locked(profile);
    if (!locked) return std::unexpected(locked.error());
    // An id that is not in the store removes nothing and is not an error.
    std::erase_if(locked->record.tags, [&](const Tag& t) { return t.id == id; });
    // There is no save_tags call here: the locked record goes to finish, and its result decides
    // whether the delete succeeded.
    if (auto saved = change.finish(*locked); !saved) return std::unexpected(saved.error());
    return DeleteTagOutcome{users.size()};
}

// Replaces the session's whole tag list rather than adding to it, so a caller has to pass the tags
// to keep as well.
std::expected<void, AppError> assign_tags(const fs::path& profile, std::string_view session_id, const std::vector<std::string>& tag_ids) {
    sessions::TagUseChange change(profile);
    // A store that does not read refuses the assignment before the manifest is touched.
    if (auto tags = file_cache::load_tags(profile); !tags) return std::unexpected(tags.error());
    auto edited = sessions::edit_session_manifest(profile, session_id, [&](records::SessionManifest& m) {
        // The same ids in the same order count as no change; a different order counts as an edit.
        if (m.tag_ids == tag_ids) return false;
        m.tag_ids = tag_ids;
        return true;
    });
    if (!edited) {
        (void)change.finish();
        // The change is finished on this path too, but the caller gets the error of the edit.
        return std::unexpected(edited.error());
    }
    return change.finish();
}

}  // namespace app_core::commands::library
