/*
 * Keeps a profile's prompts in prompts.json, merged with the shipped presets. A plain load takes
 * the store lock, answers from the cache when the file's stamp matches, and otherwise parses the
 * file, merges the presets in and writes the result back if the merge changed anything. Saving,
 * resetting and deleting hold the same lock while they read the file itself, change the list in
 * memory and write the whole list back. Deletion then goes on to the settings, under their own
 * lock, to move the default summary prompt off the deleted entry.
 */
#include "app_core/commands/prompts/prompts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "app_core/file_cache.hpp"
#include "app_core/settings.hpp"
#include "records/uuid.hpp"
#include "summarize/prompts.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::prompts {
namespace {

using records::Prompt;
using List = std::vector<Prompt>;

// The cache holds the merged list under its own type, apart from any raw reading of the file.
struct MergedPrompts {
    List prompts;
};

fs::path prompts_path(const fs::path& profile) { return profile / "prompts.json"; }

// Held from the load to the write of every operation that may rewrite prompts.json, also against
// other processes on the profile.
std::expected<syncsafe::StoreLock, AppError> lock_store(const fs::path& profile) { return file_cache::lock_store(prompts_path(profile)); }

// An edit reads the file itself: a cached copy's stamp can repeat when another process rewrites it.
enum class Read : bool { through_cache, from_file };

// Counted after trimming, so padding with white space cannot lift a directive over the minimum
// length.
std::size_t trimmed_chars(std::string_view text) { return text::count_chars(text::trim_white_space(text)); }

// Every preset present with its shipped name and output; a user-grown Summarizer directive kept.
bool merge_presets(List& list) {
    // Tells load_locked whether prompts.json must be rewritten, so it is set only where an entry
    // is added or a field differs.
    bool changed = false;
    for (const auto& preset : summarize::builtin_presets()) {
        auto it = std::ranges::find(list, preset.id, &Prompt::id);
        if (it == list.end()) {
            list.push_back(preset);
            changed = true;
            continue;
        }
        if (!it->builtin) continue;  // a user prompt under a preset's id takes its place
        if (it->name != preset.name || it->output != preset.output) {
            it->name = preset.name;
            it->output = preset.output;
            changed = true;
        }
        // The same minimum that save_prompt enforces, so an accepted Summarizer edit survives
        // later merges, while a shorter directive is replaced by the shipped one.
        const bool keep_directive = it->id == SUMMARIZER_ID && trimmed_chars(it->directive_md) >= MIN_SUMMARIZER_CHARS;
        if (!keep_directive && it->directive_md != preset.directive_md) {
            it->directive_md = preset.directive_md;
            changed = true;
        }
    }
    // Puts the Summarizer first and leaves the others in their order. The move does not set
    // `changed`: order alone causes no write and is applied again at the next merge.
    std::ranges::stable_partition(list, [](const Prompt& p) { return p.id == SUMMARIZER_ID; });
    return changed;
}

// The caller must hold the store lock, because a merge that changes something writes the file. A
// missing file counts as an empty list, which the merge fills and saves; a file that cannot be
// read or parsed returns an error before any write, so its contents stay as they are.
std::expected<List, AppError> load_locked(const fs::path& profile, Read read) {
    const fs::path path = prompts_path(profile);
    // Taken before the bytes are read, so the cached list is not filed under a stamp newer than
    // what was read.
    const auto stamp = syncsafe::stamp_of(path);
    const std::type_index type(typeid(MergedPrompts));
    if (read == Read::through_cache)
        if (auto hit = file_cache::detail::lookup(path, stamp, type)) return static_cast<const MergedPrompts*>(hit.get())->prompts;

    auto merged = std::make_shared<MergedPrompts>();
    if (file_cache::detail::is_regular_file(path)) {
        auto bytes = syncsafe::read(path);
        if (!bytes) return std::unexpected(AppError::io(bytes.error().message()));
        auto file = records::PromptsFile::deserialize(*bytes);
        if (!file) return std::unexpected(AppError::config("parse prompts.json: " + file.error()));
        merged->prompts = std::move(file->prompts);
    }
    if (merge_presets(merged->prompts)) {
        if (auto w = write_prompts(profile, merged->prompts); !w) return std::unexpected(w.error());
    }
    // Copied before `merged` is moved into the cache: callers edit the list they get, and the
    // shared entry must not change with it.
    List copy = merged->prompts;
    file_cache::detail::insert(path, stamp, type, std::move(merged));
    return copy;
}

}  // namespace

// Can write as well as read: the first load of a profile without prompts.json creates the file.
std::expected<List, AppError> load_prompts(const fs::path& profile) {
    const auto lock = lock_store(profile);
    if (!lock) return std::unexpected(lock.error());
    return load_locked(profile, Read::through_cache);
}

// Takes no lock itself. The callers here hold the store lock from their load to this write;
// without it, a change saved in between would be overwritten by the whole list.
std::expected<void, AppError> write_prompts(const fs::path& profile, const List& prompts) {
    return file_cache::save(prompts_path(profile), records::PromptsFile{1, prompts});
}

// Picks the id asked for, else the default stored in the settings, else the Summarizer. An id that
// is not in the list raises no error: it falls back to the Summarizer, without trying the stored
// default.
std::expected<Prompt, AppError> resolve_summary_prompt(const fs::path& profile, const std::optional<std::string>& prompt_id) {
    auto list = load_prompts(profile);
    if (!list) return std::unexpected(list.error());
    std::string wanted(SUMMARIZER_ID);
    if (prompt_id)
        wanted = *prompt_id;
    else if (auto stored = settings::load_settings(profile / "settings.json").default_summary_prompt_id)
        wanted = std::move(*stored);
    for (std::string_view id : {std::string_view(wanted), SUMMARIZER_ID}) {
        if (auto it = std::ranges::find(*list, id, &Prompt::id); it != list->end()) return *it;
    }
    // Reached when the list holds neither id; it relies on there being at least one shipped
    // preset.
    return summarize::builtin_presets().front();
}

// Without an id a new user prompt is appended under a fresh UUID; with one, the existing entry is
// edited. The name must be non-blank in both cases, even for the Summarizer, whose name is not
// changed here.
std::expected<Prompt, AppError> save_prompt(const fs::path& profile, const SavePromptRequest& request) {
    const std::string name(text::trim_white_space(request.name));
    if (name.empty()) return std::unexpected(AppError::config("style name is empty"));

    const auto lock = lock_store(profile);
    if (!lock) return std::unexpected(lock.error());
    auto list = load_locked(profile, Read::from_file);
    if (!list) return std::unexpected(list.error());
    Prompt saved;
    if (!request.id) {
        saved = Prompt{records::new_uuid_v4(), name, request.output, request.directive_md, false};
        list->push_back(saved);
    } else {
        auto it = std::ranges::find(*list, *request.id, &Prompt::id);
        if (it == list->end()) return std::unexpected(AppError::config(fmt::format("no style {}", *request.id)));
        if (it->builtin && it->id != SUMMARIZER_ID) return std::unexpected(AppError::config("built-in prompts cannot be edited in place"));
        // Of a Summarizer edit only the directive is stored, since the next merge would put the
        // shipped name and output back anyway.
        if (it->builtin) {
            if (trimmed_chars(request.directive_md) < MIN_SUMMARIZER_CHARS)
                return std::unexpected(AppError::config(
                    fmt::format("The Summarizer prompt must be at least {} characters \u2014 it drives every summary.", MIN_SUMMARIZER_CHARS)));
            it->directive_md = request.directive_md;
        } else {
            it->name = name;
            it->directive_md = request.directive_md;
        }
        // Copied from the list entry and not from the request, so the caller sees the fields the
        // edit left alone.
        saved = *it;
    }
    if (auto w = write_prompts(profile, *list); !w) return std::unexpected(w.error());
    return saved;
}

std::expected<Prompt, AppError> reset_prompt(const fs::path& profile, std::string_view id) {
    // Held in a local so that the iterator `preset` stays valid until its fields are copied below.
    const auto presets = summarize::builtin_presets();
    auto preset = std::ranges::find(presets, id, &Prompt::id);
    if (preset == presets.end()) return std::unexpected(AppError::config(fmt::format("{} is not a built-in prompt", id)));

    const auto lock = lock_store(profile);
    if (!lock) return std::unexpected(lock.error());
    auto list = load_locked(profile, Read::from_file);
    if (!list) return std::unexpected(list.error());
    // The merge in load_locked has already added any preset the file lacked, so a shipped id is
    // expected to be found.
    auto it = std::ranges::find(*list, id, &Prompt::id);
    if (it == list->end()) return std::unexpected(AppError::config(fmt::format("no prompt {}", id)));
    it->name = preset->name;
    it->directive_md = preset->directive_md;
    it->output = preset->output;
    Prompt reset = *it;
    if (auto w = write_prompts(profile, *list); !w) return std::unexpected(w.error());
    return reset;
}

std::expected<void, AppError> delete_prompt(const state::AppState& app, std::string_view id) {
    {
        // The inner scope releases the store lock before the settings lock is taken, so this
        // function does not hold both at once.
        const auto lock = lock_store(app.profile_dir());
        if (!lock) return std::unexpected(lock.error());
        auto list = load_locked(app.profile_dir(), Read::from_file);
        if (!list) return std::unexpected(list.error());
        if (std::ranges::any_of(*list, [&](const Prompt& p) { return p.id == id && p.builtin; }))
            return std::unexpected(AppError::config("built-in prompts cannot be deleted"));
        // An unknown id removes nothing and still succeeds, so deleting twice is no error.
        std::erase_if(*list, [&](const Prompt& p) { return p.id == id; });
        if (auto w = write_prompts(app.profile_dir(), *list); !w) return std::unexpected(w.error());
    }
    // Under the settings lock, so a settings save at the same moment is not lost.
    auto lock = app.lock_settings();
    auto current = settings::load_settings(app.settings_path());
    // An unset default does not equal any id and is left unset.
    if (current.default_summary_prompt_id == id) {
        current.default_summary_prompt_id = std::string(SUMMARIZER_ID);
        (void)settings::save_settings(current, app.settings_path());  // the prompt is gone either way
    }
    return {};
}

}  // namespace app_core::commands::prompts
