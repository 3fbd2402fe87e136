/*
 * Translates finalize requests, outcomes and progress reports to and from JSON, and carries a run
 * from one stage to the next. A request is checked field by field, and the first bad field ends
 * decoding with a message naming it. Outgoing JSON is assembled by hand, which fixes the key order
 * and the form of numbers. A stage change goes to the log, the status file and the progress sink,
 * in that order.
 */
#include "app_core/commands/finalize/stages.hpp"

#include <fmt/format.h>

#include <cmath>

#include "app_core/commands/finalize/status_files.hpp"
#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"

namespace app_core::commands::finalize {
namespace {

constexpr std::string_view kTarget = "app_core::commands::finalize";

std::string json_text(std::string_view s) {
    // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw
    // on such a message.
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string refused(std::string_view key, std::string_view expected) {
    return fmt::format("invalid type for `{}`: expected {}", key, expected);
}

}  // namespace

// Just session_id is required, and keys not looked up here are ignored.
std::expected<FinalizeRequest, std::string> FinalizeRequest::deserialize(const nlohmann::json& req) {
    if (!req.is_object()) return std::unexpected("invalid type: expected struct FinalizeRequest");
    FinalizeRequest out;
    auto id = req.find("session_id");
    if (id == req.end()) return std::unexpected("missing field `session_id`");
    if (!id->is_string()) return std::unexpected(refused("session_id", "a string"));
    out.session_id = id->get<std::string>();
    // Null means the same as leaving the provider out, and likewise for the model below.
    if (auto p = req.find("summary_provider"); p != req.end() && !p->is_null()) {
        if (!p->is_string()) return std::unexpected(refused("summary_provider", "a provider id"));
        auto kind = jsonrec::enum_from_name<records::ProviderKind>(p->get<std::string>());
        if (!kind) return std::unexpected(fmt::format("unknown provider `{}`", p->get<std::string>()));
        out.summary_provider = *kind;
    }
    // Unlike the optional fields around it, null is refused here, because the target is a plain
    // boolean.
    if (auto g = req.find("skip_label_gate"); g != req.end()) {
        if (!g->is_boolean()) return std::unexpected(refused("skip_label_gate", "a boolean"));
        out.skip_label_gate = g->get<bool>();
    }
    if (auto m = req.find("model"); m != req.end() && !m->is_null()) {
        if (!m->is_string()) return std::unexpected(refused("model", "a string"));
        out.model = m->get<std::string>();
    }
    return out;
}

std::string outcome_json(const FinalizeOutcome& outcome) {
    if (const auto* done = std::get_if<Completed>(&outcome)) {
        std::string summary = "null";
        if (done->summary) {
            auto text = jsonrec::write_compact(*done->summary);
            // A summary that cannot be written leaves "null" standing, so the outcome is still
            // reported as completed.
            if (text) summary = std::move(*text);
        }
        return R"({"status":"completed","summary":)" + summary + "}";
    }
    std::string ids;
    // The comma depends on what is already there: clusters 1 and 3 give "1,3", and an empty list
    // gives [].
    for (auto c : std::get<NeedsLabels>(outcome).clusters) ids += (ids.empty() ? "" : ",") + std::to_string(c);
    return R"({"status":"needs_labels","clusters":[)" + ids + "]}";
}

// Keeps the number recognisable as a float: 1 goes out as 1.0, while 0.05 and 1e-05 stay as
// formatted. NaN and the infinities have no JSON form and become null.
std::string float_json(float value) {
    if (!std::isfinite(value)) return "null";
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string progress_payload(const FinalizeProgress& report) {
    return R"({"stage":)" + json_text(report.stage) + R"(,"progress":)" + float_json(report.progress) +
           R"(,"message":)" + (report.message ? json_text(*report.message) : "null") + "}";
}

void discard_progress(FinalizeProgress) {}

// The returned instant is meant to come back as started in the next call, with ending naming the
// stage that then closes. The first call of a run passes no ending, and so logs no duration.
Instant advance_stage(const ProgressSink& sink, const std::optional<std::filesystem::path>& session_dir, Instant started,
                      const std::optional<std::string>& ending, const std::string& stage, float progress,
                      const std::optional<std::string>& message) {
    const Instant now = std::chrono::steady_clock::now();
    if (ending) {
        const float secs = now < started ? 0.0f : std::chrono::duration<float>(now - started).count();
        logging::info(kTarget, "finalize stage {} took {:.1f}s", *ending, secs);
    }
    logging::info(kTarget, "finalize stage {} starting (progress {:.2f})", stage, progress);
    // Written before the sink is called, so a listener that reads the status file on the event
    // does not find the previous stage, unless the write failed.
    if (session_dir) write_finalize_status(*session_dir, stage, progress, message);
    if (sink) sink(FinalizeProgress{stage, progress, message});
    // The clock is read again so that the time spent on the file and the sink is not charged to
    // the new stage.
    return std::chrono::steady_clock::now();
}

}  // namespace app_core::commands::finalize
