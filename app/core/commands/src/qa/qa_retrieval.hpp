#pragma once
// Retrieval with an embedder the caller loaded: what retrieve_excerpts does after loading its own.
// Tests hand in theirs to count the model's runs.
#include <cstdint>
#include <expected>
#include <string_view>

#include "app_core/commands/qa/qa.hpp"
#include "embeddings/embedder.hpp"

namespace app_core::commands::qa {

inline constexpr std::string_view QA_LOG_TARGET = "app_core::commands::qa";

std::expected<RetrievalResult, AppError> retrieve_with(const state::AppState& app, const embeddings::Embedder& embedder,
                                                       std::string_view question, std::uint32_t top_k, const IndexProgress& progress = {});

}  // namespace app_core::commands::qa
