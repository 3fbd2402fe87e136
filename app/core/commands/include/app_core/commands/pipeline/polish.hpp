#pragma once
// Transcript polish: the provider cleans the wording of transcript.dedup.json chunk by chunk (one
// request per chunk with speech, five at a time) without merging, splitting or reordering segments;
// the cleaned texts are applied in chunk order and transcript.md is rendered again.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_core/commands/pipeline/services.hpp"
#include "jsonrec/codec.hpp"

namespace app_core::commands::pipeline {

// `req` of the polish command; `model` is read but not used: the provider's configured model applies.
struct PolishRequest {
    std::string session_id;
    std::optional<records::ProviderKind> provider;
    std::optional<std::string> model;
};

struct PolishStats {
    std::uint32_t batches = 0;
    std::uint32_t segments_polished = 0;
    std::uint32_t segments_unchanged = 0;
    std::uint32_t failed_batches = 0;
    bool operator==(const PolishStats&) const = default;
};
// {"batches","segments_polished","segments_unchanged","failed_batches"}, compact.
std::string polish_stats_json(const PolishStats& stats);

struct PolishBatch {
    std::size_t chunk_position = 0;                            // index in the transcript's chunks
    std::vector<std::pair<std::size_t, std::size_t>> indices;  // (track position, segment index)
    std::vector<PolishItem> items;                             // ("Them" | "Me", text), same order
};

inline constexpr std::size_t POLISH_WORKERS = 5;

// One batch per chunk that has at least one segment.
std::vector<PolishBatch> polish_batches(const records::SessionTranscript& transcript);
// The cleaned texts, or none (a failed request or an answer of another length, both logged).
std::optional<std::vector<std::string>> polish_batch(const Services& services, summarize::chat::ChatBackend& backend,
                                                     const PolishBatch& batch);
AppError polish_pool_error(std::string_view what);

std::expected<PolishStats, AppError> polish_transcript(AppState& app, VaultState& vault, const PolishRequest& req);

}  // namespace app_core::commands::pipeline

// The answer of polish.
template <>
struct jsonrec::Record<app_core::commands::pipeline::PolishStats> {
    using T = app_core::commands::pipeline::PolishStats;
    static constexpr std::string_view name = "struct PolishStats";
    static constexpr auto fields = std::make_tuple(field("batches", &T::batches), field("segments_polished", &T::segments_polished),
                                                   field("segments_unchanged", &T::segments_unchanged),
                                                   field("failed_batches", &T::failed_batches));
};

template <>
struct jsonrec::Record<app_core::commands::pipeline::PolishRequest> {
    using T = app_core::commands::pipeline::PolishRequest;
    static constexpr std::string_view name = "struct PolishRequest";
    static constexpr auto fields =
        std::make_tuple(field("session_id", &T::session_id), field("provider", &T::provider), field("model", &T::model));
};
