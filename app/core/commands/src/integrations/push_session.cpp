/*
 * Carries out one delivery from start to end: find the destination, build the body from the
 * session's folder, post it, then note the outcome. Errors before the post return at once and
 * leave no history entry. After the post, the function's result is the delivery's result alone:
 * trouble with the sent mark or the history is only logged.
 */
#include "app_core/commands/integrations/delivery.hpp"
#include "app_core/commands/integrations/history.hpp"
#include "app_core/commands/integrations/records.hpp"
#include "app_core/sessions/session_meta.hpp"
#include "app_core/machine.hpp"
#include "app_core/paths.hpp"
#include "logging/log.hpp"

namespace app_core::commands::integrations {

std::expected<void, error::AppError> push_session(state::AppState& app, state::VaultState& vault, std::string_view session_id,
                                                  std::string_view integration_id, bool record_history, const DeliveryOptions& options) {
    // A copy of the destination, so the slow network call below does not depend on the vault's
    // list staying unchanged.
    auto integration = find_integration(vault, integration_id);
    if (!integration) return std::unexpected(integration.error());
    const auto folder = paths::session_dir(app.profile_dir(), session_id);
    std::error_code ec;
    // With the error_code overload a failed check yields false instead of throwing, so an
    // unreadable path is also reported as a missing session.
    if (!std::filesystem::is_directory(folder, ec)) return std::unexpected(error::AppError::session_not_found(std::string(session_id)));
    auto payload = build_webhook_payload(folder, integration->payloads);
    if (!payload) return std::unexpected(payload.error());
    // These names refer into `payload`, which must outlive every use of them below.
    auto& [body, sent_parts] = *payload;

    const auto& hook = std::get<records::integration_kind::Webhook>(integration->kind);
    auto sent = post_webhook(hook.url, hook.auth, body, options);

    const auto& meeting = body["meeting"];
    const std::string status = sent ? "ok" : "error: " + sent.error().message();
    if (sent) {
        logging::info(LOG_TARGET, "push {} to {}: ok", session_id, integration->id);
        // The receiver already has the meeting by now, so a failed mark must not turn the push
        // into an error.
        if (auto marked = sessions::mark_integration_sent(app.profile_dir(), session_id, integration->id); !marked)
            logging::warn(LOG_TARGET, "push {}: mark sent: {}", session_id, marked.error().message());
    } else {
        logging::warn(LOG_TARGET, "push {} to {}: {}", session_id, integration->id, sent.error().message());
    }
    // Reached for failed deliveries too; `status` then holds "error: " and the message.
    if (record_history) {
        records::HistoryEntry entry;
        entry.at_unix_seconds = static_cast<std::int64_t>(machine::unix_now());
        entry.session_id = std::string(session_id);
        entry.meeting_id = meeting["id"].get<std::string>();
        // The title is a JSON null when the manifest has none, and get<std::string>() would throw
        // on it.
        if (meeting["title"].is_string()) entry.meeting_title = meeting["title"].get<std::string>();
        entry.integration_id = integration->id;
        entry.integration_name = integration->name;
        entry.kind = "webhook";
        // Lists the parts placed in the body, even when the delivery failed. The list is moved
        // out, so this must stay its last use.
        entry.payloads_sent = std::move(sent_parts);
        entry.status = status;
        if (auto appended = append_history(app, entry); !appended)
            logging::warn(LOG_TARGET, "push {}: history: {}", session_id, appended.error().message());
    }
    return sent;
}

}  // namespace app_core::commands::integrations
