#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app_core/commands/integrations/delivery.hpp"
#include "jsonrec/jsonrec.hpp"
#include "jsonrec/utf8.hpp"
#include "providers_http/credential_echo.hpp"
#include "providers_http/http.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::integrations {
namespace {

using Clock = std::chrono::steady_clock;
using error::AppError;

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

bool is_token(std::string_view name) {
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::ranges::all_of(name, [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || extra.find(c) != std::string_view::npos;
    });
}

// A control character other than tab would let a stored value add headers or end the request.
bool is_sendable_value(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// The authentication header line as libcurl takes it ("" for none), or none when it cannot be sent.
std::optional<std::string> auth_header_line(const records::WebhookAuth& auth) {
    return std::visit(
        [](const auto& a) -> std::optional<std::string> {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, records::webhook_auth::Header>) {
                if (!is_token(a.name) || !is_sendable_value(a.value)) return std::nullopt;
                // libcurl drops a header written "Name:"; "Name;" sends it with an empty value.
                return a.value.empty() ? a.name + ";" : a.name + ": " + a.value;
            } else if constexpr (std::is_same_v<A, records::webhook_auth::Bearer>) {
                if (!is_sendable_value(a.token)) return std::nullopt;
                return "Authorization: Bearer " + a.token;
            } else {
                return std::string();
            }
        },
        static_cast<const records::WebhookAuth::base&>(auth));
}

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

// scheme://host:port with the default port filled in and the host lower-cased; none when unparsable.
std::optional<std::string> origin_of(const std::string& url) {
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = url_part(u.get(), CURLUPART_SCHEME);
    auto host = url_part(u.get(), CURLUPART_HOST);
    auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return *scheme + "://" + text::ascii_lower(*host) + ":" + *port;
}

// The Location of an answer resolved against the URL it came from.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return url_part(u.get(), CURLUPART_URL);
}

bool is_followed_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }
bool ends_exchange(long status) { return (status >= 200 && status <= 299) || is_followed_redirect(status); }

// One request's answer as the callbacks saw it.
struct Transfer {
    CURL* curl = nullptr;
    long status = 0;  // set once the headers of a final (not 1xx) answer are complete
    std::string location;
    std::string body;  // error answers only, up to ERROR_BODY_MAX_BYTES
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) t->location.clear();
    constexpr std::string_view key = "location:";
    if (line.size() > key.size() && text::ascii_iequals(line.substr(0, key.size()), key)) {
        t->location = std::string(text::trim_white_space(line.substr(key.size())));
    }
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            t->status = code;
            // A success needs nothing of its body and a redirect is followed by hand: stop here.
            if (ends_exchange(code)) return 0;
        }
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::size_t room = ERROR_BODY_MAX_BYTES - t->body.size();
    t->body.append(data, std::min(n, room));
    return n <= room ? n : 0;  // the rest of an oversized body is never read
}

std::expected<Easy, std::string> new_client() {
    static std::once_flag once;
    CURLcode global = CURLE_OK;
    std::call_once(once, [&] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));
    Easy h(curl_easy_init());
    if (!h) return std::unexpected(std::string("cannot create an HTTP handle"));
    const CURLcode settings[] = {
        curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L),
        curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, on_header),
        curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_body),
    };
    for (const CURLcode rc : settings)
        if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
    return h;
}

struct Answer {
    long status = 0;
    std::string body;
    std::string location;
};

// One request; the transport error's text when no answer's headers came back.
std::expected<Answer, std::string> exchange(CURL* h, const std::string& url, bool post, const std::string& payload,
                                            const std::string& auth_line, Clock::time_point deadline) {
    HeaderList headers;
    auto add = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
    add("Expect:");  // no pause waiting for a 100 Continue that some servers never send
    if (post) add("Content-Type: application/json");
    if (!auth_line.empty()) add(auth_line);
    if (!headers) return std::unexpected(std::string("out of memory"));

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    char errors[CURL_ERROR_SIZE] = {};
    Transfer t;
    t.curl = h;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (post) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(h);
    // Nothing of this request may outlive it in the handle.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);

    if (t.status == 0 && rc == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
    // Once an answer's headers are in, a body cut short (by us or by the peer) still leaves the answer.
    if (t.status != 0) return Answer{t.status, std::move(t.body), std::move(t.location)};
    return std::unexpected(errors[0] != '\0' ? std::string(errors) : std::string(curl_easy_strerror(rc)));
}

// One attempt: the request and the redirects it is sent on within the URL's origin.
std::expected<Answer, std::string> attempt(CURL* h, const std::string& url, const std::string& payload, const std::string& auth_line,
                                           std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const auto origin = origin_of(url);
    std::string current = url;
    bool post = true;
    for (long redirects = 0;; ++redirects) {
        auto answer = exchange(h, current, post, payload, auth_line, deadline);
        if (!answer || !is_followed_redirect(answer->status) || answer->location.empty()) return answer;
        if (redirects == WEBHOOK_MAX_REDIRECTS) return std::unexpected(fmt::format("Maximum ({}) redirects followed", WEBHOOK_MAX_REDIRECTS));
        auto next = resolve_location(current, answer->location);
        if (!next) return std::unexpected(std::string("invalid redirect location"));
        // The request carries the destination's secret and the whole meeting: it goes nowhere else.
        if (!origin || origin_of(*next) != origin) return std::unexpected(std::string("redirect to another origin refused"));
        // As browsers do: 301, 302 and 303 are followed with a GET, 307 and 308 repeat the POST.
        if (answer->status != 307 && answer->status != 308) post = false;
        current = std::move(*next);
    }
}

// The texts' bytes plus room for the rest: one allocation for a body of whole meetings.
std::size_t text_bytes(const nlohmann::json& v) {
    if (v.is_string()) return v.get_ref<const std::string&>().size() + 16;
    std::size_t n = 16;
    if (v.is_structured())
        for (auto it = v.begin(); it != v.end(); ++it) n += (v.is_object() ? it.key().size() : 0) + text_bytes(*it);
    return n;
}

// The record layer's writer: compact, the value's keys (already in byte order) as they stand, and
// long texts copied a word at a time, several times faster than the value's own dump.
std::string compact_text(const nlohmann::json& body) {
    jsonrec::Writer w(false);
    w.out().reserve(text_bytes(body) + text_bytes(body) / 16);
    jsonrec::Codec<nlohmann::json>::write(w, body);
    return w.take();
}

bool is_retried(long status) { return status == 429 || (status >= 500 && status <= 599); }

// The URL's user information, as written and as decoded: "user:password" and the password alone (the
// user name alone only when there is no password, as in a token written as the user name). The Basic
// credential the client builds from it is one of the base64 forms the matcher knows.
void add_userinfo(CURLU* u, std::vector<std::string>& out) {
    for (const auto flags : {0u, static_cast<unsigned>(CURLU_URLDECODE)}) {
        const auto user = url_part(u, CURLUPART_USER, flags);
        const auto password = url_part(u, CURLUPART_PASSWORD, flags);
        if (password) {
            out.push_back(user.value_or("") + ":" + *password);
            out.push_back(*password);
        } else if (user) {
            out.push_back(*user);
        }
    }
}

// Each key-like value of the URL's query (8 bytes or more), as written and decoded: a key passed as
// "?key=…" is a credential. A shorter value ("?v=2") is an ordinary parameter, and taking it for a
// secret would withhold every answer that names the same number or word.
void add_query_values(std::string_view query, std::vector<std::string>& out) {
    constexpr std::size_t KEY_LIKE_BYTES = 8;
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const auto item = query.substr(start, end - start);
        const auto eq = item.find('=');
        const auto value = eq == std::string_view::npos ? item : item.substr(eq + 1);
        if (value.size() >= KEY_LIKE_BYTES) {
            out.emplace_back(value);
            int decoded_length = 0;
            if (char* d = curl_easy_unescape(nullptr, value.data(), static_cast<int>(value.size()), &decoded_length)) {
                out.emplace_back(d, static_cast<std::size_t>(decoded_length));
                curl_free(d);
            }
        }
        start = end + 1;
    }
}

}  // namespace

std::vector<std::string> delivery_secrets(std::string_view url, const records::WebhookAuth& auth) {
    std::vector<std::string> out;
    const auto& kind = static_cast<const records::WebhookAuth::base&>(auth);
    if (const auto* bearer = std::get_if<records::webhook_auth::Bearer>(&kind)) out.push_back(bearer->token);
    if (const auto* header = std::get_if<records::webhook_auth::Header>(&kind)) out.push_back(header->value);
    Url u(curl_url());
    if (u && curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
        add_userinfo(u.get(), out);
        if (const auto query = url_part(u.get(), CURLUPART_QUERY)) add_query_values(*query, out);
    }
    std::erase_if(out, [](const std::string& s) { return s.empty(); });
    // The longest first, so that a secret holding another masks as one.
    std::ranges::sort(out, [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string mask_delivery_secrets(std::string text, std::span<const std::string> secrets) {
    return providers_http::mask_secrets(std::move(text), secrets);
}

std::string url_for_display(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const auto authority = scheme_end + 3;
    const auto authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    const auto at = url.substr(authority, authority_end - authority).rfind('@');
    std::string shown = at == std::string_view::npos ? std::string(url.substr(0, authority_end))
                                                     : std::string(url.substr(0, authority)) +
                                                           std::string(url.substr(authority + at + 1, authority_end - authority - at - 1));
    const auto rest = url.substr(authority_end);
    const auto query = rest.find('?');
    const auto fragment = rest.find('#');
    if (query == std::string_view::npos || (fragment != std::string_view::npos && fragment < query)) return shown + std::string(rest);
    shown += rest.substr(0, query + 1);
    // Every value of the query is shown as "***": the names say what it was, the values may be keys.
    const auto items = rest.substr(query + 1, (fragment == std::string_view::npos ? rest.size() : fragment) - query - 1);
    for (std::size_t start = 0; start <= items.size();) {
        const auto end = std::min(items.find('&', start), items.size());
        const auto item = items.substr(start, end - start);
        const auto eq = item.find('=');
        if (start > 0) shown += '&';
        if (!item.empty()) shown += eq == std::string_view::npos ? std::string("***") : std::string(item.substr(0, eq + 1)) + "***";
        start = end + 1;
    }
    if (fragment != std::string_view::npos) shown += rest.substr(fragment);
    return shown;
}

std::expected<void, AppError> post_webhook(const std::string& url, const records::WebhookAuth& auth, const nlohmann::json& body,
                                           const DeliveryOptions& options) {
    const std::string shown = url_for_display(url);
    const auto auth_line = auth_header_line(auth);
    if (!auth_line) return std::unexpected(AppError::provider(fmt::format("POST {}: invalid authentication header", shown)));
    auto client = new_client();
    if (!client) return std::unexpected(AppError::provider("http client: " + client.error()));
    const std::string payload = compact_text(body);

    const auto secrets = delivery_secrets(url, auth);
    auto failure = [&](std::string text) { return std::unexpected(AppError::provider(mask_delivery_secrets(std::move(text), secrets))); };
    for (int n = 1;; ++n) {
        auto answer = attempt(client->get(), url, payload, *auth_line, options.timeout);
        if (!answer) return failure(fmt::format("POST {}: {}", shown, answer.error()));
        if (answer->status >= 200 && answer->status <= 299) return {};
        if (n == 1 && is_retried(answer->status)) {
            std::this_thread::sleep_for(options.retry_pause);
            continue;
        }
        // Checked whole before the cut, so that no part of a secret is left at the excerpt's end.
        const std::string text = providers_http::withhold_credential_echo(jsonrec::lossy_utf8(answer->body), secrets);
        return failure(fmt::format("webhook returned {}: {}", status_text(answer->status), text::first_chars(text, ERROR_EXCERPT_CHARS)));
    }
}

}  // namespace app_core::commands::integrations
