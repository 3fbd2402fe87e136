#pragma once
// The prompts store: the summary styles in prompts.json, with the built-in presets merged in so that
// every preset is present and the Summarizer ("builtin:tamsu") stands first. Loads go through the
// process-wide file cache. Every operation that rewrites the file holds one process-wide lock from
// its load to its write, so overlapping edits in this process do not lose each other.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/commands/common/registry.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "jsonrec/codec.hpp"
#include "records/prompt.hpp"

namespace app_core::commands::prompts {

namespace fs = std::filesystem;
using error::AppError;

inline constexpr std::string_view SUMMARIZER_ID = "builtin:tamsu";
// The Summarizer's directive drives every summary: shorter ones are refused and replaced at load.
inline constexpr std::size_t MIN_SUMMARIZER_CHARS = 40;

struct SavePromptRequest {
    std::optional<std::string> id;  // none: a new prompt
    std::string name;
    std::string directive_md;
    records::PromptOutput output = records::PromptOutput::classic;  // used only for a new prompt
};

// The merged list; writes prompts.json when the merge changed it.
std::expected<std::vector<records::Prompt>, AppError> load_prompts(const fs::path& profile);
// Replaces prompts.json atomically and drops its cached copy.
std::expected<void, AppError> write_prompts(const fs::path& profile, const std::vector<records::Prompt>& prompts);
// The given id, else settings' default_summary_prompt_id, else the Summarizer; an id that names no
// prompt falls back to the Summarizer entry, then to the first preset.
std::expected<records::Prompt, AppError> resolve_summary_prompt(const fs::path& profile, const std::optional<std::string>& prompt_id);
std::expected<records::Prompt, AppError> save_prompt(const fs::path& profile, const SavePromptRequest& request);
// Puts a preset's name, output and directive back.
std::expected<records::Prompt, AppError> reset_prompt(const fs::path& profile, std::string_view id);
// Removes a user prompt; a settings default naming it becomes the Summarizer (under the settings lock).
std::expected<void, AppError> delete_prompt(const state::AppState& app, std::string_view id);

// list_prompts, save_prompt, reset_prompt, delete_prompt.
std::vector<Command> prompt_commands();

}  // namespace app_core::commands::prompts

template <>
struct jsonrec::Record<app_core::commands::prompts::SavePromptRequest> {
    using T = app_core::commands::prompts::SavePromptRequest;
    static constexpr std::string_view name = "struct SavePromptRequest";
    static constexpr auto fields = std::make_tuple(field("id", &T::id), field("name", &T::name),
                                                   field("directive_md", &T::directive_md), field("output", &T::output));
};
