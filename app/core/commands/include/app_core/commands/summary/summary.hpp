#pragma once
// A session's summary (summary.json and summary.md) and its custom analyses (analyses/<slug>.*).
// Generation gathers the transcript, notes, tags, attendees and the chosen style, skips the provider
// when the stored summary was made from the same inputs, and otherwise asks the provider's chat
// client and stores the result. Analyses run one prompt through the same engine, always sectioned,
// and never touch summary.json. The generating calls block for the length of a provider request.
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/commands/common/registry.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "jsonrec/codec.hpp"
#include "records/provider_config.hpp"
#include "records/summary.hpp"
#include "records/summary_files.hpp"

namespace app_core::commands::summary {

using error::AppError;
using records::ProviderKind;

inline constexpr std::string_view LOG_TARGET = "app_core::commands::summary";

struct SummaryRequest {
    std::string session_id;
    std::optional<ProviderKind> provider{};  // none: settings' default_summary_provider
    std::optional<std::string> model{};      // none: the stored model, else the kind's default
    std::optional<std::string> prompt_id{};  // none: settings' default prompt, else the Summarizer
    std::optional<bool> force{};             // only true skips the up-to-date check
};

// The answer of summary_provider_status.
struct ProviderStatus {
    std::string state;  // "None", "VaultLocked", "Missing" or "Configured"
    std::optional<ProviderKind> provider;
    std::optional<std::string> hint;  // none when configured
};

std::expected<records::SessionSummary, AppError> generate_summary(const state::AppState& app, state::VaultState& vault,
                                                                  const SummaryRequest& request);
// None when summary.json is missing or cannot be read; Config "parse summary.json: ..." when it does not parse.
std::expected<std::optional<records::SessionSummary>, AppError> load_summary(const state::AppState& app, std::string_view session_id);
// Stores the user's Markdown as is and marks the summary edited; its hash and structured part stay.
std::expected<void, AppError> save_summary_edit(const state::AppState& app, std::string_view session_id, std::string_view markdown);
// A forced generation with the given style, logged.
std::expected<records::SessionSummary, AppError> regenerate_task(const state::AppState& app, state::VaultState& vault,
                                                                 std::string_view session_id, const std::optional<std::string>& prompt_id);
ProviderStatus provider_status(const state::AppState& app, state::VaultState& vault);
// One kind judged on the vault's keys (none while it is locked); the environment is not consulted.
ProviderStatus provider_state(ProviderKind kind, const state::DecryptedKeys* keys);

struct RunAnalysisRequest {
    std::string session_id;
    std::optional<std::string> prompt_id{};     // a saved prompt; wins over the directive
    std::optional<std::string> directive_md{};  // an ad-hoc directive, used as typed
};

std::expected<records::AnalysisResult, AppError> run_analysis(const state::AppState& app, state::VaultState& vault,
                                                              const RunAnalysisRequest& request);
// The latest analysis with this prompt; none when there is none or it does not parse.
std::expected<std::optional<records::AnalysisResult>, AppError> load_analyses(const state::AppState& app, std::string_view session_id,
                                                                             std::string_view prompt_id);
using records::slugify;

// summary_load, summary_save_edit, summary_regenerate, summary_provider_status, run_analysis, analysis_load.
std::vector<Command> summary_commands();

}  // namespace app_core::commands::summary

template <>
struct jsonrec::Record<app_core::commands::summary::ProviderStatus> {
    using T = app_core::commands::summary::ProviderStatus;
    static constexpr std::string_view name = "struct ProviderStatus";
    static constexpr auto fields = std::make_tuple(field("state", &T::state), field("provider", &T::provider), field("hint", &T::hint));
};

template <>
struct jsonrec::Record<app_core::commands::summary::RunAnalysisRequest> {
    using T = app_core::commands::summary::RunAnalysisRequest;
    static constexpr std::string_view name = "struct RunAnalysisRequest";
    static constexpr auto fields =
        std::make_tuple(field("session_id", &T::session_id), field("prompt_id", &T::prompt_id), field("directive_md", &T::directive_md));
};
