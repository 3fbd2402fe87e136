#pragma once
// The de-duplication driver: transcript.json through profanity masking, the hallucination filter,
// the energy gate and cross-track de-duplication into transcript.dedup.json and transcript.md.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "jsonrec/codec.hpp"

namespace app_core::commands::pipeline {

struct DedupCounts {
    std::uint64_t dropped = 0;
    std::uint64_t kept = 0;
};

std::expected<DedupCounts, error::AppError> run_dedup(const state::AppState& app, const std::string& session_id);

// Chunk index -> start within the session in ms; empty when manifest.json does not read.
std::unordered_map<std::uint32_t, std::uint32_t> chunk_offsets_by_index(const std::filesystem::path& session_dir);
// Cluster id -> display name; empty when manifest.json does not read.
std::unordered_map<std::uint32_t, std::string> speaker_names_by_cluster(const std::filesystem::path& session_dir);

}  // namespace app_core::commands::pipeline

// The answer of dedup.
template <>
struct jsonrec::Record<app_core::commands::pipeline::DedupCounts> {
    using T = app_core::commands::pipeline::DedupCounts;
    static constexpr std::string_view name = "struct DedupCounts";
    static constexpr auto fields = std::make_tuple(field("dropped", &T::dropped), field("kept", &T::kept));
};
