#pragma once
// Sending JSON to a destination's webhook, and a whole meeting to a destination. Both block their
// caller for the exchange (never the thread that serves commands) and hold no lock while a request is
// in flight. Error texts and log lines name the URL without its user information and never carry a
// token or header value.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "app_core/vault_state.hpp"
#include "records/integration.hpp"

namespace app_core::commands::integrations {

struct DeliveryOptions {
    std::chrono::milliseconds timeout{15'000};      // one attempt as a whole, redirects and bodies included
    std::chrono::milliseconds retry_pause{2'000};   // before the one retry of a 429 or 5xx answer
};

inline constexpr long WEBHOOK_MAX_REDIRECTS = 10;
// Of an error answer's body only this much is read; the message quotes its first 300 characters.
inline constexpr std::size_t ERROR_BODY_MAX_BYTES = 64 * 1024;
inline constexpr std::size_t ERROR_EXCERPT_CHARS = 300;

// "404 Not Found"; a code without a registered phrase gets "<unknown status code>".
std::string status_text(long status);
// The URL for messages: any user information before its host removed and every query value shown as
// "***" ("?key=***").
std::string url_for_display(std::string_view url);
// What a delivery sends as a secret: the token or header value, the URL's user information (as written
// and decoded) and its query values of 8 bytes or more (as written and decoded). Longest first.
std::vector<std::string> delivery_secrets(std::string_view url, const records::WebhookAuth& auth);
// The text with each of the secrets of 8 bytes or more replaced by "***".
std::string mask_delivery_secrets(std::string text, std::span<const std::string> secrets);

// POSTs the body, compact, as application/json with the authentication. A 429 or 5xx first answer is
// tried once more after the pause; redirects are followed within the URL's own origin only.
// Provider errors: "http client: ...", "POST <url>: ..." (no answer), "webhook returned <status>: <excerpt>";
// the receiver may echo what it was sent: an answer repeating a secret in any form is withheld
// (providers_http::CREDENTIAL_WITHHELD stands for the excerpt), and the secrets are masked in the rest.
std::expected<void, error::AppError> post_webhook(const std::string& url, const records::WebhookAuth& auth,
                                                  const nlohmann::json& body, const DeliveryOptions& options = {});

// The session body and the names of the parts whose text went into it (summary, notes, transcript).
std::expected<std::pair<nlohmann::json, std::vector<std::string>>, error::AppError> build_webhook_payload(
    const std::filesystem::path& folder, const records::PayloadSelection& selection);

// The file's text when selected, readable as UTF-8 and not blank, with `part` appended to `sent`.
std::optional<std::string> read_payload_part(const std::filesystem::path& folder, std::vector<std::string>& sent, bool selected,
                                             std::string_view part, std::string_view file);

// Sends the session to the integration; on success marks it sent in the manifest. With record_history
// every attempted delivery leaves one history line; a push that fails before sending leaves none.
std::expected<void, error::AppError> push_session(state::AppState& app, state::VaultState& vault, std::string_view session_id,
                                                  std::string_view integration_id, bool record_history,
                                                  const DeliveryOptions& options = {});

}  // namespace app_core::commands::integrations
