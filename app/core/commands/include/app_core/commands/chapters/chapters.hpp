#pragma once
// Chapters of a session: extraction from transcript.md through the chosen provider into
// chapters.json, and reading chapters.json back. A session without transcript text or without a
// chosen provider is skipped, not failed; a skipped or failed extraction leaves chapters.json as it
// was. The finalize cascade calls `extract_chapters` too.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/commands/common/registry.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "jsonrec/codec.hpp"
#include "records/answers.hpp"
#include "records/chapters.hpp"
#include "records/settings_enums.hpp"
#include "summarize/error.hpp"

namespace app_core::commands::chapters {

using error::AppError;
using records::ProviderKind;

// `req` of extract_session_chapters; the finalize cascade and the repair build one.
struct ChaptersRequest {
    std::string session_id;
    std::optional<ProviderKind> provider;  // absent: the settings' default summary provider
    std::optional<std::string> model;      // replaces the configured model; ignored for the gateway
    bool operator==(const ChaptersRequest&) const = default;
};

// {chapters, skipped, reason}: the chapters written, or none and why nothing was asked.
using ChaptersOutcome = records::ChapterExtraction;

inline constexpr std::string_view CHAPTERS_FILE = "chapters.json";
// What chapters.json names as the model of a gateway extraction (the service picks its own).
inline constexpr std::string_view GATEWAY_MODEL = "tamsu_gateway";

// SessionNotFound before any read; "read transcript.md: {}" for a missing or unreadable transcript;
// then the two skips, provider resolution for "chapters", the chapterer, and an atomic write of
// chapters.json (Io on failure). Blocks for the whole provider exchange.
std::expected<ChaptersOutcome, AppError> extract_chapters(const state::AppState& app, state::VaultState& vault, const ChaptersRequest& req);

// The stored record; none when chapters.json cannot be read (missing included); Config
// "parse chapters.json: {}" when it does not parse.
std::expected<std::optional<records::SessionChapters>, AppError> load_chapters(const state::AppState& app, std::string_view session_id);

// Config "chapter extraction: {}" with the chapterer's error text.
AppError chapter_failure_text(ProviderKind kind, const summarize::error::ChatError& failure);

// extract_session_chapters and load_session_chapters as named commands.
std::vector<Command> chapter_commands();

}  // namespace app_core::commands::chapters

template <>
struct jsonrec::Record<app_core::commands::chapters::ChaptersRequest> {
    using T = app_core::commands::chapters::ChaptersRequest;
    static constexpr std::string_view name = "struct ChaptersRequest";
    static constexpr auto fields =
        std::make_tuple(field("session_id", &T::session_id), field("provider", &T::provider), field("model", &T::model));
};
