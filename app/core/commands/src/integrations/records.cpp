/*
 * Keeps the webhook destinations held in the vault's decrypted keys: listing, adding, changing,
 * deleting and finding them by id. Reads go through with_keys and hand back views or copies, while
 * writes go through change_and_persist_vault with a callback that edits the list. An upsert checks
 * the name and URL before it touches the vault, and resolves the authentication inside the
 * callback, because keeping the old one needs the stored entry.
 */
#include "app_core/commands/integrations/records.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "app_core/vault_lifecycle.hpp"
#include "records/uuid.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::integrations {
namespace {

using records::Integration;
using records::WebhookAuth;
using text::trim_white_space;

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The host a URL parser reads from the URL, or none when it does not parse.
std::optional<std::string> url_host(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
    // libcurl allocates this string, so it is copied and then released with curl_free.
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
    std::string out(host);
    curl_free(host);
    return out;
}

// std::get throws std::bad_variant_access if the destination is of another kind.
records::integration_kind::Webhook& webhook_of(Integration& i) { return std::get<records::integration_kind::Webhook>(i.kind); }

// Headers the request sets itself: one of these from a destination would change how the request is
// framed or where it goes.
constexpr std::string_view FRAMING_HEADERS[] = {"content-length", "transfer-encoding", "host", "connection"};

// Header names are case-insensitive in HTTP, so "Host" and "HOST" match the "host" entry.
bool is_framing_header(std::string_view name) {
    return std::ranges::any_of(FRAMING_HEADERS, [&](std::string_view reserved) {
        return text::ascii_iequals(name, reserved);
    });
}

// A line break or NUL would end the header line and let the value start another one.
bool breaks_header_line(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

// Accepts https to any host, and plain http only to this machine. The prefix tests are
// case-sensitive, so a scheme written in capitals is refused.
bool webhook_url_allowed(std::string_view url) {
    if (url.starts_with("https://")) return true;
    if (!url.starts_with("http://localhost") && !url.starts_with("http://127.0.0.1")) return false;
    // The prefix alone proves too little: a host named localhost.example passes it, but the parsed
    // host differs from "localhost" and is refused. A port or path after localhost does not
    // matter, as only the host is compared.
    const auto host = url_host(url);
    return host && (*host == "localhost" || *host == "127.0.0.1");
}

// Turns the authentication from a request into the form to store. `stored` is what the destination
// has now, or empty for a new one, and matters only for the "keep" choice.
std::expected<WebhookAuth, AppError> resolve_auth(const records::WebhookAuthInput& input, const std::optional<WebhookAuth>& stored) {
    // The visit runs on the variant base, hence the cast at its end.
    return std::visit(
        [&](const auto& in) -> std::expected<WebhookAuth, AppError> {
            using In = std::decay_t<decltype(in)>;
            if constexpr (std::is_same_v<In, records::WebhookAuthKeep>) {
                // Keeping with nothing stored, as for a new destination, gives no authentication
                // and is not an error.
                return stored ? *stored : WebhookAuth(records::webhook_auth::None{});
            } else if constexpr (std::is_same_v<In, records::WebhookAuthNone>) {
                return WebhookAuth(records::webhook_auth::None{});
            } else if constexpr (std::is_same_v<In, records::WebhookAuthHeaderInput>) {
                const auto name = trim_white_space(in.name);
                if (name.empty()) return std::unexpected(AppError::config("auth header name is empty"));
                if (is_framing_header(name))
                    return std::unexpected(AppError::config(fmt::format("auth header name {} is not allowed: the request sets it itself", name)));
                if (breaks_header_line(in.value))
                    return std::unexpected(AppError::config("auth header value must not hold a line break or NUL character"));
                // The name is stored trimmed, but the value exactly as given, and it may be empty.
                return WebhookAuth(records::webhook_auth::Header{std::string(name), in.value});
            } else {
                // Trimming serves only this test: a token of spaces alone is refused, while any
                // other is stored with its surrounding spaces.
                if (trim_white_space(in.token).empty()) return std::unexpected(AppError::config("bearer token is empty"));
                if (breaks_header_line(in.token))
                    return std::unexpected(AppError::config("bearer token must not hold a line break or NUL character"));
                return WebhookAuth(records::webhook_auth::Bearer{in.token});
            }
        },
        static_cast<const records::WebhookAuthInput::base&>(input));
}

std::expected<std::vector<records::IntegrationView>, AppError> list_integrations(state::VaultState& vault) {
    // The views are built inside the callback, so no reference to the decrypted keys leaves it.
    return vault.with_keys([](state::DecryptedKeys& keys) {
        std::vector<records::IntegrationView> views;
        views.reserve(keys.integrations.size());
        for (const auto& i : keys.integrations) views.push_back(records::IntegrationView::of(i));
        return views;
    });
}

// Without an id this adds a destination under a new UUID; with one it overwrites that
// destination's fields, and an unknown id is an error, not an insert.
std::expected<records::IntegrationView, AppError> upsert_integration(state::AppState& app, state::VaultState& vault,
                                                                     const UpsertIntegration& req) {
    const std::string name(trim_white_space(req.name));
    const std::string url(trim_white_space(req.webhook_url));
    if (name.empty()) return std::unexpected(AppError::config("destination name is empty"));
    if (url.empty()) return std::unexpected(AppError::config("webhook URL is empty"));
    if (!webhook_url_allowed(url)) return std::unexpected(AppError::config(std::string(URL_RULE_MESSAGE)));

    // Carries the view out of the callback, whose own result can only say success or error.
    std::optional<records::IntegrationView> stored;
    auto written = lifecycle::change_and_persist_vault(app, vault, [&](state::DecryptedKeys& keys) -> std::expected<void, AppError> {
        auto& list = keys.integrations;
        auto found = list.end();
        std::optional<WebhookAuth> previous;
        if (req.id) {
            found = std::ranges::find(list, *req.id, &Integration::id);
            if (found != list.end()) previous = webhook_of(*found).auth;
        }
        // Resolved before the list is changed, so a refused header or token adds no half-filled
        // entry. For an unknown id this also means an authentication error is reported first.
        auto auth = resolve_auth(req.auth, previous);
        if (!auth) return std::unexpected(auth.error());
        Integration* target = nullptr;
        if (!req.id) {
            // emplace_back may reallocate the list and invalidate `found`, which this branch does
            // not use again.
            target = &list.emplace_back();
            target->id = records::new_uuid_v4();
        } else if (found == list.end()) {
            return std::unexpected(AppError::config("no such destination: " + *req.id));
        } else {
            target = &*found;
        }
        target->name = name;
        target->enabled = req.enabled;
        // Replaces URL and authentication together, so authentication that should survive must
        // have come back from resolve_auth.
        target->kind = records::integration_kind::Webhook{url, std::move(*auth)};
        target->payloads = req.payloads;
        stored = records::IntegrationView::of(*target);
        return {};
    });
    if (!written) return std::unexpected(written.error());
    // Dereferencing relies on success meaning that the callback ran to its end, where `stored` is
    // set.
    return std::move(*stored);
}

std::expected<void, AppError> delete_integration(state::AppState& app, state::VaultState& vault, std::string_view id) {
    return lifecycle::change_and_persist_vault(app, vault, [&](state::DecryptedKeys& keys) -> std::expected<void, AppError> {
        // erase_if returns the number removed; zero means the id was unknown, and the callback's
        // error is returned in place of a silent success.
        if (std::erase_if(keys.integrations, [&](const Integration& i) { return i.id == id; }) == 0)
            return std::unexpected(AppError::config("no such destination: " + std::string(id)));
        return {};
    });
}

std::expected<Integration, AppError> find_integration(state::VaultState& vault, std::string_view id) {
    // The result has two layers: the outer one fails when the keys cannot be used, the inner one
    // is empty when no destination has this id. They are told apart below.
    auto found = vault.with_keys([&](state::DecryptedKeys& keys) -> std::optional<Integration> {
        const auto it = std::ranges::find(keys.integrations, id, &Integration::id);
        if (it == keys.integrations.end()) return std::nullopt;
        // Returns a copy, because an iterator or reference into the list must not be used once the
        // callback is over.
        return *it;
    });
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(AppError::config("no such destination: " + std::string(id)));
    return std::move(**found);
}

}  // namespace app_core::commands::integrations
