#pragma once
// What a finalize run is asked, what it ends with, the stage reports it gives, and the stage change
// that logs a stage, writes finalize.status.json and then feeds the sink.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/provider_config.hpp"
#include "records/summary.hpp"

namespace app_core::commands::finalize {

using Instant = std::chrono::steady_clock::time_point;

struct FinalizeRequest {
    std::string session_id;
    std::optional<records::ProviderKind> summary_provider;
    bool skip_label_gate = false;
    std::optional<std::string> model;

    // The command argument `req`: unknown keys ignored; a missing or non-text session_id, or a value of
    // the wrong type (a null skip_label_gate included), is refused with the reason.
    static std::expected<FinalizeRequest, std::string> deserialize(const nlohmann::json& req);
};

struct Completed {
    std::optional<records::SessionSummary> summary;
};
struct NeedsLabels {
    std::vector<std::uint32_t> clusters;
};
using FinalizeOutcome = std::variant<Completed, NeedsLabels>;
// {"status":"completed","summary":S|null} or {"status":"needs_labels","clusters":[...]}, compact.
std::string outcome_json(const FinalizeOutcome& outcome);

struct FinalizeProgress {
    std::string stage;
    float progress = 0.0f;
    std::optional<std::string> message;
    bool operator==(const FinalizeProgress&) const = default;
};
// The progress event's payload: "message" always present (null when absent), non-finite progress null.
std::string progress_payload(const FinalizeProgress& report);

using ProgressSink = std::function<void(FinalizeProgress)>;
// The headless sink: drops every report.
void discard_progress(FinalizeProgress);

// The shortest decimal text that reads back as the same 32-bit float, always with a fraction or an
// exponent ("0.05", "1.0"); "null" when not finite.
std::string float_json(float value);

// Logs the ending stage's duration (when named) and the new stage, writes finalize.status.json (when
// a folder is given), then calls the sink. Answers the new stage's start.
Instant advance_stage(const ProgressSink& sink, const std::optional<std::filesystem::path>& session_dir, Instant started,
                      const std::optional<std::string>& ending, const std::string& stage, float progress,
                      const std::optional<std::string>& message);

}  // namespace app_core::commands::finalize
