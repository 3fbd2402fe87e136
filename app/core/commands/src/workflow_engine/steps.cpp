/*
 * Carries out one step of a queued run: it either sends to an integration or runs a prompt on the
 * session and delivers the analysis. execute picks the branch by the step's variant type. Sends go
 * through post_to, except a push on the finalized trigger, which goes to
 * integrations::push_session. The clock and the delivery come from the seams argument. The first
 * failure ends the step and is returned, and whatever was sent or written before it stays.
 */
#include "steps.hpp"

#include <ctime>

#include <nlohmann/json.hpp>

#include "app_core/commands/integrations/records.hpp"
#include "app_core/commands/prompts/prompts.hpp"
#include "app_core/commands/summary/summary.hpp"
#include "records/summary_files.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::workflow_engine::steps {
namespace {

namespace fs = std::filesystem;
using error::AppError;
// Free-form bodies: std::map keeps every object's keys in ascending byte order.
using Body = nlohmann::json;

// Whole seconds with the fraction cut off, so 1.9 s gives 1; a clock set before 1970 gives 0
// instead of a negative number.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return s < 0 ? 0 : s;
}

// The title key is present even for an untitled session, with null as its value, so receivers see
// one fixed shape.
Body meeting_of(const records::QueuedRun& run) {
    return Body{{"session_id", run.session_id},
                {"tag_ids", run.tag_ids},
                {"title", run.session_title ? Body(*run.session_title) : Body(nullptr)}};
}

// A copy of the destination a step may send to: found, and switched on by the user.
std::expected<records::Integration, AppError> enabled_destination(state::VaultState& vault, std::string_view id) {
    auto found = integrations::find_integration(vault, id);
    if (!found) return std::unexpected(found.error());
    if (!found->enabled) return std::unexpected(AppError::config("destination is disabled: " + found->name));
    return found;
}

std::expected<void, AppError> post_to(state::VaultState& vault, std::string_view integration_id, const Body& body,
                                      const StepSeams& seams) {
    // Looked up at each send, so switching a destination off also stops steps of runs queued
    // earlier.
    auto destination = enabled_destination(vault, integration_id);
    if (!destination) return std::unexpected(destination.error());
    const auto& hook = std::get<records::integration_kind::Webhook>(destination->kind);
    return integrations::post_webhook(hook.url, hook.auth, body, seams.delivery);
}

std::expected<void, AppError> push(state::AppState& app, state::VaultState& vault, const records::QueuedRun& run,
                                   const records::action::PushIntegration& step, const StepSeams& seams) {
    // Only the finalized trigger pushes the session itself; the others send a short notice with
    // the event, the time and the meeting.
    if (run.trigger == records::WorkflowTrigger::finalized) {
        // push_session is given only the id, so the enabled check is made here and the copy it
        // returns is dropped.
        if (auto destination = enabled_destination(vault, step.integration_id); !destination)
            return std::unexpected(destination.error());
        return integrations::push_session(app, vault, run.session_id, step.integration_id, false, seams.delivery);
    }
    const Body notice{{"at_unix_seconds", unix_seconds(seams.now())},
                      {"event", std::string(jsonrec::UnitEnum<records::WorkflowTrigger>::names[static_cast<std::size_t>(run.trigger)])},
                      {"meeting", meeting_of(run)},
                      {"source", "tamsu"}};
    return post_to(vault, step.integration_id, notice, seams);
}

std::expected<void, AppError> run_prompt(state::AppState& app, state::VaultState& vault, const records::QueuedRun& run,
                                         const records::action::RunPrompt& step, const StepSeams& seams) {
    auto analysis = summary::run_analysis(app, vault, {run.session_id, step.prompt_id, std::nullopt});
    if (!analysis) return std::unexpected(analysis.error());
    // Sending comes before writing, so a failed send leaves no file. If the write fails after a
    // successful send, the step still reports an error, and executing it again sends again.
    if (step.send_to_integration) {
        const Body delivery{{"analysis", {{"markdown", analysis->markdown}, {"prompt_id", analysis->prompt_id}, {"prompt_name", analysis->prompt_name}}},
                            {"meeting", meeting_of(run)},
                            {"source", "tamsu"}};
        if (auto sent = post_to(vault, *step.send_to_integration, delivery, seams); !sent) return sent;
    }
    if (step.write_to_dir) {
        const fs::path folder(*step.write_to_dir);
        if (auto made = syncsafe::create_dir_all(folder); !made) return std::unexpected(AppError::io(made.error().message()));
        // Atomic, so an interrupted run never leaves half a file and a replacement is whole.
        const auto file = folder / analysis_file_name(run, step.prompt_id, seams.now());
        if (auto written = syncsafe::write_atomic(file, analysis->markdown); !written)
            return std::unexpected(AppError::io(written.error().message()));
    }
    return {};
}

}  // namespace

// The date is in UTC, not local time: 23:30 on 4 March at UTC-5 is 04:30 on 5 March, and the name
// carries the 5th.
std::string analysis_file_name(const records::QueuedRun& run, std::string_view prompt_id, std::chrono::system_clock::time_point now) {
    std::string date = "0000-00-00";
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    char buf[16];
    // A date such as 2025-03-04 is exactly 10 characters. A failed conversion, or a year with more
    // than four digits, keeps the zero date, so the name still has its usual form.
    if (::gmtime_r(&t, &utc) != nullptr && std::strftime(buf, sizeof buf, "%Y-%m-%d", &utc) == 10) date = buf;
    return date + "-" + records::slugify(run.session_title.value_or(run.session_id)) + "-" + records::slugify(prompt_id) + ".md";
}

std::string label(state::AppState& app, state::VaultState& vault, const records::ActionStep& step) {
    if (const auto* p = std::get_if<records::action::PushIntegration>(&step)) {
        // Any lookup error, not just an unknown id, falls back to the id, so a label can be made
        // even for a deleted destination.
        auto found = integrations::find_integration(vault, p->integration_id);
        return "Send to " + (found ? found->name : p->integration_id);
    }
    const auto& r = std::get<records::action::RunPrompt>(step);
    // An unreadable prompt list and a prompt that is no longer in it both fall through to the id.
    if (auto prompts = prompts::load_prompts(app.profile_dir()))
        for (const auto& prompt : *prompts)
            if (prompt.id == r.prompt_id) return "Run prompt: " + prompt.name;
    return "Run prompt: " + r.prompt_id;
}

std::expected<void, AppError> execute(state::AppState& app, state::VaultState& vault, const records::QueuedRun& run,
                                      const records::ActionStep& step, const StepSeams& seams) {
    if (const auto* p = std::get_if<records::action::PushIntegration>(&step)) return push(app, vault, run, *p, seams);
    return run_prompt(app, vault, run, std::get<records::action::RunPrompt>(step), seams);
}

}  // namespace app_core::commands::workflow_engine::steps
