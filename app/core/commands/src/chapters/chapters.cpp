/*
 * Turns a session's saved transcript into chapters through a chat backend, stores them as JSON in
 * the session folder and reads them back. extract_chapters runs from cheap checks to costly work:
 * folder, transcript, provider, model, then the chat call, and writes its file last. A blank
 * transcript or the lack of a provider is a successful outcome that carries a skip reason, while
 * other obstacles are errors. chapter_commands offers both directions as commands, with extraction
 * run as a blocking task.
 */
#include "app_core/commands/chapters/chapters.hpp"

#include <fmt/format.h>

#include "app_core/commands/common/blocking_task.hpp"
#include "app_core/commands/llm/providers.hpp"
#include "app_core/machine.hpp"
#include "app_core/paths.hpp"
#include "app_core/settings.hpp"
#include "records/unicode_text.hpp"
#include "summarize/chapters.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::chapters {
namespace {

namespace fs = std::filesystem;

// The error_code overload makes a path that can't be examined read as no folder instead of
// throwing.
bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

// The provider kind is ignored, so a failed chat call gives the same config error whichever
// provider was used.
AppError chapter_failure_text(ProviderKind, const summarize::error::ChatError& failure) {
    return AppError::config(fmt::format("chapter extraction: {}", failure.message()));
}

std::expected<ChaptersOutcome, AppError> extract_chapters(const state::AppState& app, state::VaultState& vault, const ChaptersRequest& req) {
    const fs::path dir = paths::session_dir(app.profile_dir(), req.session_id);
    if (!is_folder(dir)) return std::unexpected(AppError::session_not_found(req.session_id));
    auto transcript = syncsafe::read_own_text(dir / "transcript.md");
    if (!transcript) return std::unexpected(AppError::config(fmt::format("read transcript.md: {}", transcript.error().message())));
    // Tested before a provider is looked for, so a blank transcript is reported as such even when
    // no provider is set up.
    if (records::unicode::is_blank(*transcript)) return ChaptersOutcome::skipped_because(records::CHAPTERS_SKIPPED_EMPTY_TRANSCRIPT);

    auto kind = req.provider;
    // The settings file is read only when the request names no provider; a provider in the request
    // wins over the default.
    if (!kind) kind = settings::load_settings(app.settings_path()).default_summary_provider;
    if (!kind) return ChaptersOutcome::skipped_because(records::CHAPTERS_SKIPPED_NO_PROVIDER);

    auto resolved = llm::resolve_provider(app, vault, kind, "chapters");
    if (!resolved) return std::unexpected(resolved.error());
    std::string model(GATEWAY_MODEL);
    std::optional<std::string> model_override;
    // For the gateway, req.model is not consulted: the name stays GATEWAY_MODEL and the override
    // stays empty.
    if (*kind != ProviderKind::tamsu_gateway) {
        auto config = llm::effective_config(*kind, req.model, std::nullopt, resolved->config);
        if (!config) return std::unexpected(config.error());
        model = config->model;
        model_override = model;  // the client and chapters.json name the same model
    }
    auto backend = llm::build_chat_backend(*resolved, model_override);
    if (!backend) return std::unexpected(backend.error());

    auto chapters = summarize::chapters::generate_chapters(**backend, *transcript);
    if (!chapters) return std::unexpected(chapter_failure_text(*kind, chapters.error()));

    records::SessionChapters file;
    file.schema_version = 1;
    file.session_id = req.session_id;
    file.model = std::move(model);
    file.generated_at_unix_seconds = static_cast<std::int64_t>(machine::unix_now());
    // Copied rather than moved, because the same chapters are moved into the outcome at the end.
    file.chapters = *chapters;
    auto text = file.to_json_pretty();
    if (!text) return std::unexpected(AppError::config(text.error()));
    if (auto written = syncsafe::write_atomic(dir / CHAPTERS_FILE, *text); !written)
        return std::unexpected(AppError::io(written.error().message()));
    return ChaptersOutcome{std::move(*chapters), false, std::nullopt};
}

std::expected<std::optional<records::SessionChapters>, AppError> load_chapters(const state::AppState& app, std::string_view session_id) {
    auto bytes = syncsafe::read_own_file(paths::session_dir(app.profile_dir(), session_id) / CHAPTERS_FILE);
    // Whatever stops the read, a missing file included, gives an empty optional; only a file that
    // was read but can't be parsed is an error.
    if (!bytes) return std::optional<records::SessionChapters>{};
    auto parsed = records::SessionChapters::deserialize(*bytes);
    if (!parsed) return std::unexpected(AppError::config(fmt::format("parse chapters.json: {}", parsed.error())));
    return std::optional<records::SessionChapters>(std::move(*parsed));
}

std::vector<Command> chapter_commands() {
    std::vector<Command> t;
    t.push_back({"extract_session_chapters",
                 with_args<ReqArgs<ChaptersRequest>>([](Context& ctx, const ReqArgs<ChaptersRequest>& a) -> Reply<ChaptersOutcome> {
                     // The lambda captures by reference, so ctx and a must stay alive until the
                     // task has ended. Its result is nested: the outer layer says whether the task
                     // ran, the inner one is the reply of extract_chapters.
                     auto outcome = run_blocking_task("tamsu-chapters", [&] { return extract_chapters(ctx.app, ctx.vault, a.req); });
                     if (!outcome) return std::unexpected(AppError::config(fmt::format("chapters task failed: {}", outcome.error().text)));
                     return std::move(*outcome);
                 })});
    t.push_back({"load_session_chapters", with_args<SessionArgs>([](Context& ctx, const SessionArgs& a) { return load_chapters(ctx.app, a.session_id); })});
    return t;
}

}  // namespace app_core::commands::chapters
