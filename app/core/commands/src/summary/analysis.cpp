// Custom analyses: one prompt, saved or typed, over a session's transcript through the summary
// engine in its sectioned form, stored per prompt in the session's analyses folder.
#include <fmt/format.h>

#include <algorithm>

#include "app_core/commands/llm/providers.hpp"
#include "app_core/commands/prompts/prompts.hpp"
#include "app_core/paths.hpp"
#include "app_core/sessions/session.hpp"
#include "app_core/commands/summary/summary.hpp"
#include "app_core/machine.hpp"
#include "records/manifest_store.hpp"
#include "records/unicode_text.hpp"
#include "summarize/engine.hpp"
#include "summary_store.hpp"

namespace app_core::commands::summary {
namespace {

namespace llm = commands::llm;

// The prompt a run will use, whether it was saved or typed. The id and name are copied into the
// stored result, while the directive goes only into the engine's inputs.
struct ChosenPrompt {
    std::string id;
    std::string name;
    std::string directive;
};

// A prompt id wins over typed text. When both are set the directive is not looked at, and an
// unknown id is an error, not a reason to fall back to it.
std::expected<ChosenPrompt, AppError> choose_prompt(const state::AppState& app, const RunAnalysisRequest& request) {
    if (request.prompt_id) {
        auto list = prompts::load_prompts(app.profile_dir());
        if (!list) return std::unexpected(list.error());
        auto it = std::ranges::find(*list, *request.prompt_id, &records::Prompt::id);
        if (it == list->end()) return std::unexpected(AppError::config(fmt::format("unknown prompt: {} (was it deleted?)", *request.prompt_id)));
        return ChosenPrompt{it->id, it->name, it->directive_md};
    }
    // Typed prompts all carry the id "adhoc", so the records of two typed runs over one session
    // cannot be told apart by id.
    if (request.directive_md && !records::unicode::is_blank(*request.directive_md)) return ChosenPrompt{"adhoc", "Ad Hoc", *request.directive_md};
    return std::unexpected(AppError::config("provide a prompt_id or a non-empty directive"));
}

}  // namespace

// The vault, transcript and prompt are checked before a provider is resolved, so a request that
// cannot run fails before any model is asked. The result is returned only once it is stored, so a
// failed write is an error even though the model has answered.
std::expected<records::AnalysisResult, AppError> run_analysis(const state::AppState& app, state::VaultState& vault,
                                                              const RunAnalysisRequest& request) {
    if (!vault.is_unlocked()) return std::unexpected(AppError::vault_locked());
    const std::string& id = request.session_id;
    auto transcript = detail::read_transcript(app, id);
    if (!transcript) return std::unexpected(AppError::config(fmt::format("session {}: no transcript.md (run transcribe first)", id)));
    auto prompt = choose_prompt(app, request);
    if (!prompt) return std::unexpected(prompt.error());

    summarize::SummaryInputs inputs;
    inputs.session_id = id;
    inputs.transcript = std::move(*transcript);
    inputs.style_directive = prompt->directive;
    // The envelope is fixed here, whereas generate_summary takes it from the chosen prompt.
    inputs.style_envelope = records::PromptOutput::sectioned;
    // Without a readable manifest the analysis runs with no heading and no attendees.
    const auto dir = paths::session_dir(app.profile_dir(), id);
    if (auto manifest = sessions::checked_manifest(records::load_manifest(dir), id, sessions::ManifestWording::load)) {
        inputs.title = manifest->title;
        for (const auto& a : manifest->attendees) inputs.attendees.push_back({a.display_name, a.role});
    }

    // No provider kind is named, which leaves the choice to the resolver. The vault goes along
    // with the request, as it does for a summary.
    auto resolved = llm::resolve_provider(app, vault, std::nullopt, "analysis");
    if (!resolved) return std::unexpected(resolved.error());
    auto backend = llm::build_chat_backend(*resolved);
    if (!backend) return std::unexpected(backend.error());
    // Only labels the engine's intermediate summary; the request carries the backend's own model.
    const auto provider = llm::kind_id(resolved->kind);
    const auto defaults = commands::llm::default_provider_config(provider);
    // A kind with no default entry is still given a label, "local-model", so the engine call does
    // not depend on the table knowing each kind.
    const std::string model = defaults ? defaults->model : "local-model";

    // One clock reading serves both the engine call and the stored record, so the two times cannot
    // differ by the length of the model call.
    const auto now = static_cast<std::int64_t>(machine::unix_now());
    auto summary = summarize::summarize_structured(**backend, provider, model, inputs, static_cast<std::uint64_t>(now), summarize::OPENAI_INSTRUCTION);
    if (!summary) return std::unexpected(AppError::config("analysis: " + summary.error().message()));

    records::AnalysisResult result{prompt->id, prompt->name, std::move(summary->markdown), now};
    auto stored = records::store_analysis(paths::session_dir(app.profile_dir(), id), result);
    // The record goes along with the error text because write_error encodes it again to tell a
    // Config failure from an Io one.
    if (!stored) return std::unexpected(detail::write_error(result, stored.error()));
    return result;
}

// The reply has two layers: a failed load is an Io error, while a load that succeeds may still
// hold no analysis for this prompt.
std::expected<std::optional<records::AnalysisResult>, AppError> load_analyses(const state::AppState& app, std::string_view session_id,
                                                                             std::string_view prompt_id) {
    auto loaded = records::load_analysis(paths::session_dir(app.profile_dir(), session_id), prompt_id);
    if (!loaded) return std::unexpected(AppError::io(loaded.error()));
    return std::move(*loaded);
}

}  // namespace app_core::commands::summary
