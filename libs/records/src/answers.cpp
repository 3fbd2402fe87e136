/*
 * Builds the answer records that need more than plain filling in, and turns each answer into text
 * through the shared compact_answer. The factories gather or derive the fields first; serialize
 * then works on the finished record and changes nothing.
 */
#include "records/answers.hpp"

#include <fmt/format.h>

namespace records {

std::string FinalizeOutcome::serialize() const { return compact_answer(*this); }

McpStatus McpStatus::make(bool enabled, bool running, uint16_t port, std::string token) {
    McpStatus s{enabled, running, port, std::move(token), fmt::format("http://127.0.0.1:{}/mcp", port), {}};
    // The token has been moved into s, so it must be read from there. With an empty token the
    // command stays at its initial value.
    if (!s.token.empty())
        s.claude_command = fmt::format("claude mcp add --transport http tamsu {} --header \"Authorization: Bearer {}\"",
                                       s.endpoint, s.token);
    return s;
}
std::string McpStatus::serialize() const { return compact_answer(*this); }

std::string RecordingStatus::serialize() const { return compact_answer(*this); }
IntegrationView IntegrationView::of(const Integration& stored) {
    IntegrationView view;
    view.id = stored.id;
    view.name = stored.name;
    view.enabled = stored.enabled;
    view.payloads = stored.payloads;
    // Webhooks are the only kind so far.
    const auto& hook = std::get<integration_kind::Webhook>(stored.kind);
    // std::get throws std::bad_variant_access for another kind, so a second kind must be handled
    // before this line.
    view.webhook_url = hook.url;
    // Only the kind of authentication and, for a header, its name reach the view; no other part of
    // the auth is copied.
    std::visit(
        [&](const auto& auth) {
            using A = std::decay_t<decltype(auth)>;
            if constexpr (std::is_same_v<A, webhook_auth::Header>) {
                view.auth_kind = WebhookAuthKind::header;
                view.auth_header_name = auth.name;
            } else if constexpr (std::is_same_v<A, webhook_auth::Bearer>) {
                view.auth_kind = WebhookAuthKind::bearer;
            } else {
                view.auth_kind = WebhookAuthKind::none;
            }
        },
        static_cast<const WebhookAuth::base&>(hook.auth));
    return view;
}

std::string IntegrationView::serialize() const { return compact_answer(*this); }
std::string LiveChatReply::serialize() const { return compact_answer(*this); }

// Pairs an empty chapter list with the skipped flag and the reason.
ChapterExtraction ChapterExtraction::skipped_because(std::string_view reason) {
    return {{}, true, std::string(reason)};
}
std::string ChapterExtraction::serialize() const { return compact_answer(*this); }

}  // namespace records
