/*
 * Makes, reuses, edits and reports on the summary of one session. Generation gathers the manifest,
 * transcript, notes, tags and prompt into one set of inputs, hashes it with the provider and
 * model, and returns the stored summary if its hash matches. Otherwise it asks the provider's
 * client and writes the answer before returning it. Hand edits change the same stored record, so
 * load_summary serves both paths. Provider status is worked out apart from this, from the default
 * provider in the settings and the keys in the vault.
 */
#include "app_core/commands/summary/summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app_core/file_cache.hpp"
#include "app_core/commands/llm/providers.hpp"
#include "app_core/commands/prompts/prompts.hpp"
#include "app_core/paths.hpp"
#include "app_core/sessions/session.hpp"
#include "app_core/machine.hpp"
#include "app_core/commands/llm/provider_client.hpp"
#include "app_core/settings.hpp"
#include "records/list_walks.hpp"
#include "records/manifest_store.hpp"
#include "summary_store.hpp"
#include "summarize/inputs.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::summary {
namespace {

namespace llm = commands::llm;
using records::SessionSummary;

constexpr std::string_view NO_PROVIDER =
    "No AI provider configured. Pick one in Settings \u2192 Providers, or copy the transcript and paste it into any LLM yourself.";

std::vector<summarize::PromptTag> tag_directives(const records::SessionManifest& manifest, const records::TagsFile& tags) {
    std::vector<summarize::PromptTag> out;
    // The walk keeps its place between calls, so one object has to serve the whole loop, which
    // ends at the first empty answer.
    records::TagSelectionWalk walk{manifest.tag_ids, tags.tags};
    while (auto d = records::select_by_id_cloned(walk)) out.push_back({std::move(d->name), std::move(d->directive), std::move(d->vocabulary)});
    return out;
}

// The manifest's attendees, plus the local user by their display name when nobody is marked as them.
std::vector<summarize::PromptAttendee> attendees_with_self(const records::SessionManifest& manifest,
                                                           const std::optional<std::string>& display_name) {
    std::vector<summarize::PromptAttendee> out;
    for (const auto& a : manifest.attendees) out.push_back({a.display_name, a.role});
    // Only the role counts, not the name. If the list has "Ana" under another role and the display
    // name is also "Ana", she is added again as self.
    const bool has_self = std::ranges::any_of(manifest.attendees, [](const auto& a) { return a.role == records::AttendeeRole::self; });
    if (!has_self && display_name) {
        // A display name of nothing but white space trims to empty and adds nobody.
        const auto name = text::trim_white_space(*display_name);
        if (!name.empty()) out.push_back({std::string(name), records::AttendeeRole::self});
    }
    return out;
}

// The model name the client of this kind will report.
std::string client_model(const llm::ResolvedProvider& resolved, const std::optional<std::string>& asked) {
    // The order matters, since this name goes into the hash that decides whether a stored summary
    // is reused. The gateway has one fixed model and ignores the one asked for. For other kinds
    // the request comes first, then the configured model, then the default for the kind.
    if (resolved.kind == ProviderKind::tamsu_gateway) return std::string(commands::llm::GATEWAY_MODEL);
    if (asked) return *asked;
    if (resolved.config && resolved.config->model) return *resolved.config->model;
    return commands::llm::default_provider_config(llm::kind_id(resolved.kind))->model;
}

std::expected<void, AppError> store_summary(const state::AppState& app, std::string_view session_id, const SessionSummary& summary) {
    return sessions::write_summary_files(app.profile_dir(), session_id, summary);
}

}  // namespace

// Everything that can fail locally is settled before the provider is asked: manifest, transcript,
// provider choice, tags, vault and prompt, in that order. The first failure is the one the caller
// sees, so moving a step changes which error is reported.
std::expected<SessionSummary, AppError> generate_summary(const state::AppState& app, state::VaultState& vault, const SummaryRequest& request) {
    const std::string& id = request.session_id;
    auto manifest =
        sessions::checked_manifest(records::load_manifest(paths::session_dir(app.profile_dir(), id)), id, sessions::ManifestWording::load);
    if (!manifest) return std::unexpected(manifest.error());
    auto transcript = detail::read_transcript(app, id);
    if (!transcript)
        return std::unexpected(AppError::config(fmt::format("session {}: no transcript.md \u2014 run transcribe + dedup first", id)));
    // Notes that cannot be read leave the summary to the transcript; their error is the notes page's.
    std::string notes = sessions::read_notes(app, id).value_or(std::string());
    const auto settings = settings::load_settings(app.settings_path());

    // The request's provider overrides the default from the settings. With neither there is
    // nothing to resolve, and the error tells the user where to pick one.
    const auto kind = request.provider ? request.provider : settings.default_summary_provider;
    if (!kind) return std::unexpected(AppError::config(std::string(NO_PROVIDER)));
    auto tags = file_cache::load_tags(app.profile_dir());
    if (!tags) return std::unexpected(tags.error());
    // A locked vault fails here, before a current summary could be returned.
    auto resolved = llm::resolve_provider(app, vault, *kind, "summary");
    if (!resolved) return std::unexpected(resolved.error());
    auto prompt = prompts::resolve_summary_prompt(app.profile_dir(), request.prompt_id);
    if (!prompt) return std::unexpected(prompt.error());

    summarize::SummaryInputs inputs;
    inputs.session_id = id;
    inputs.attendees = attendees_with_self(*manifest, settings.user_display_name);
    inputs.notes = std::move(notes);
    inputs.transcript = std::move(*transcript);
    inputs.tags = tag_directives(*manifest, *tags);
    inputs.style_directive = std::move(prompt->directive_md);
    inputs.title = manifest->title;
    inputs.style_envelope = prompt->output;

    // The flag is optional, and both unset and false allow reuse. Only an explicit true skips the
    // stored summary.
    if (request.force != true) {
        // The inputs must be complete by this point, because the hash stands for what the client
        // would be given. A field filled in later would reach the model without being part of the
        // comparison.
        const auto hash = summarize::compute_source_inputs_hash(inputs, llm::kind_id(*kind), client_model(*resolved, request.model));
        auto stored = load_summary(app, id);
        // A summary.json that does not parse ends the call here with its error. A forced run does
        // not read the file, so it gets past this and writes a new one.
        if (!stored) return std::unexpected(stored.error());
        // An edit by hand leaves the stored hash as it was, so an edited summary is returned as
        // long as the inputs still match. A forced run replaces it.
        if (*stored && (*stored)->source_inputs_hash == hash) return std::move(**stored);
    }

    const auto base_url = resolved->config ? resolved->config->base_url : std::nullopt;
    // This is another overload of the resolver used above: that one settled the provider and its
    // configuration, this one builds the client. It gets the request's model as asked, possibly
    // none, so client_model has to arrive at the same name the client will.
    auto client = commands::llm::resolve_provider(*kind, request.model, base_url, resolved->config, commands::llm::gateway_connection(*resolved));
    if (!client) return std::unexpected(client.error());
    auto summary = (*client)->summarize(inputs, machine::unix_now());
    if (!summary) return std::unexpected(AppError::config("summarize: " + summary.error().message()));
    // The summary is stored before it is returned, so a failed write is reported as an error and
    // the new text is not handed back.
    if (auto stored = store_summary(app, id, *summary); !stored) return std::unexpected(stored.error());
    return std::move(*summary);
}

// A file that cannot be read counts as no summary, while one that is read but does not parse is a
// Config error. Callers rely on the difference: generation goes on to make a summary when there is
// none, and an edit starts a manual record.
std::expected<std::optional<SessionSummary>, AppError> load_summary(const state::AppState& app, std::string_view session_id) {
    auto bytes = syncsafe::read_own_file(paths::session_dir(app.profile_dir(), session_id) / "summary.json");
    if (!bytes) return std::nullopt;
    auto summary = SessionSummary::deserialize(*bytes);
    if (!summary) return std::unexpected(AppError::config("parse summary.json: " + summary.error()));
    return std::move(*summary);
}

namespace {

// The rest of the first line that opens with a bold "TL;DR" (any letter case, an optional "." inside
// the bold), which a pasted summary carries as its short form.
std::string pasted_tldr(std::string_view markdown) {
    std::size_t start = 0;
    while (start < markdown.size()) {
        // The last line may have no newline, in which case find gives npos and min turns that into
        // the end of the text.
        const auto end = std::min(markdown.find('\n', start), markdown.size());
        const auto line = text::trim_white_space(markdown.substr(start, end - start));
        // The line must open with the marker, so "**TL;DR.** Ship on Friday" gives "Ship on
        // Friday", but "- **TL;DR** Ship" does not match. A marker alone on its line gives an
        // empty result, and later lines are not searched.
        for (std::string_view open : {std::string_view("**tl;dr**"), std::string_view("**tl;dr.**")}) {
            if (line.size() >= open.size() && text::ascii_lower(line.substr(0, open.size())) == open)
                return std::string(text::trim_white_space(line.substr(open.size())));
        }
        // After a last line without a newline this steps past the size, which ends the loop. For
        // "a\nb", of size 3, start goes 0, 2, 4.
        start = end + 1;
    }
    return {};
}

}  // namespace

// Loads the stored record, or makes one if there is none, then replaces its text and writes it
// back. A record that does not parse stops the edit before anything is written.
std::expected<void, AppError> save_summary_edit(const state::AppState& app, std::string_view session_id, std::string_view markdown) {
    auto stored = load_summary(app, session_id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) {
        // A first summary pasted in by hand: the meeting must exist; the record says no model made it.
        auto manifest = sessions::checked_manifest(records::load_manifest(paths::session_dir(app.profile_dir(), session_id)), session_id,
                                                   sessions::ManifestWording::load);
        if (!manifest) return std::unexpected(manifest.error());
        SessionSummary made;
        made.session_id = std::string(session_id);
        made.provider = "manual";
        made.generated_at_unix_seconds = machine::unix_now();
        // The short form is taken from the text only when the record is first made. Later edits
        // change the markdown and leave the structured part as it stood.
        made.structured.tldr = pasted_tldr(markdown);
        *stored = std::move(made);
    }
    // From here on the optional holds a record in either case, and the reference edits it in
    // place.
    SessionSummary& summary = **stored;
    summary.markdown = std::string(markdown);
    summary.user_edited = true;
    if (auto written = store_summary(app, session_id, summary); !written) return written;
    // The record goes first, so if this write fails the caller gets an Io error although the
    // stored record already has the edit.
    auto md = syncsafe::write_atomic(paths::session_dir(app.profile_dir(), session_id) / "summary.md", markdown);
    if (!md) return std::unexpected(AppError::io(md.error().message()));
    return {};
}

// Runs generate_summary with force set, so the provider is always asked once the local checks
// pass. Provider and model are left empty, which means the settings' default applies. The outcome
// is logged and then returned unchanged.
std::expected<SessionSummary, AppError> regenerate_task(const state::AppState& app, state::VaultState& vault, std::string_view session_id,
                                                        const std::optional<std::string>& prompt_id) {
    logging::info(LOG_TARGET, "summary regenerate: starting for {}", session_id);
    auto summary = generate_summary(app, vault, SummaryRequest{std::string(session_id), std::nullopt, std::nullopt, prompt_id, true});
    if (!summary)
        logging::warn(LOG_TARGET, "summary regenerate: failed for {}: {}", session_id, summary.error().message());
    else
        logging::info(LOG_TARGET, "summary regenerate: done for {}", session_id);
    return summary;
}

ProviderStatus provider_status(const state::AppState& app, state::VaultState& vault) {
    const auto kind = settings::load_settings(app.settings_path()).default_summary_provider;
    if (!kind)
        return {"None", std::nullopt,
                "No AI provider selected. Pick one in Settings \u2192 Providers, or use the Copy buttons to paste into an LLM yourself."};
    // The keys are used only inside the callback. An empty status means it was not run with keys,
    // and the null pointer then makes provider_state report the vault as locked.
    auto status = vault.with_keys([&](state::DecryptedKeys& keys) { return provider_state(*kind, &keys); });
    return status ? std::move(*status) : provider_state(*kind, nullptr);
}

// Null keys stand for a locked vault. That test comes before the kind is looked at, so even a kind
// that needs no key here reports "VaultLocked".
ProviderStatus provider_state(ProviderKind kind, const state::DecryptedKeys* keys) {
    if (!keys) return {"VaultLocked", kind, "Unlock the vault to check provider status."};
    // Only these three kinds are checked for a key. Any other kind counts as configured once the
    // vault is open.
    if (kind != ProviderKind::groq && kind != ProviderKind::openai && kind != ProviderKind::anthropic) return {"Configured", kind, std::nullopt};
    auto it = keys->providers.find(kind);
    // The entry must exist, hold a key, and the key must not be empty, so a blanked key reports
    // "Missing".
    if (it != keys->providers.end() && it->second.api_key && !it->second.api_key->empty()) return {"Configured", kind, std::nullopt};
    return {"Missing", kind, fmt::format("Add an API key for {} in Settings \u2192 Providers.", llm::kind_id(kind))};
}

}  // namespace app_core::commands::summary
