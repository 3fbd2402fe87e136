/*
 * Downloads one calendar feed over HTTP and returns either its text or a reason why there is none.
 * build_feed_client sets the options that hold for the curl handle's whole life; fetch_feed then
 * lends the handle a Transfer for one request, and the two callbacks fill it while
 * curl_easy_perform runs. A callback has no way to return an error text, so it sets a flag and
 * stops the transfer, and fetch_feed turns the flags, the curl result and the status into one
 * reason. The handle holds the request's pointers and the error buffer, so one client must not run
 * two fetches at once.
 */
#include "app_core/commands/calendar/fetch.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "records/unicode_text.hpp"

namespace app_core::commands::calendar {

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// What one transfer saw, filled by the callbacks.
struct Transfer {
    CURL* curl = nullptr;
    std::size_t max_body_bytes = 0;
    std::string body;
    long headed_status = 0;  // the status of the last response whose headers were complete
    bool refused_status = false;
    bool too_large = false;
};

// libcurl calls this once per header line, those of followed redirects included. A status line
// puts headed_status back to 0 and the blank line that closes the headers records the code, so a
// connection that breaks in the headers after a followed 302 leaves 0 here and not 302.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) t->headed_status = 0;
    if (line == "\r\n" || line == "\n") curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->headed_status);
    return size * count;
}

// Only the final response's body arrives here (a followed redirect's body is skipped by libcurl).
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success(status)) {
        // The body of an error answer is not stored, since fetch_feed reports only its status.
        t->refused_status = true;
        return 0;
    }
    const std::size_t n = size * count;
    // The subtraction cannot wrap because the body never grows past the limit: with a limit of 100
    // and 90 bytes held, a chunk of 10 fits and one of 11 is refused. Returning less than the
    // chunk's size makes libcurl abort the transfer.
    if (n > t->max_body_bytes - t->body.size()) {
        t->too_large = true;
        return 0;
    }
    if (t->body.empty()) {
        // Room for the announced length up front (a compressed body's is only a floor): growing a
        // feed of megabytes by doubling copies it again at every step.
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
            t->body.reserve(std::min(static_cast<std::size_t>(length), t->max_body_bytes));
    }
    t->body.append(data, n);
    return n;
}

}  // namespace

struct FeedClient::Handle {
    CURL* curl = nullptr;
    FeedClientOptions options;
    // libcurl keeps the address of this buffer. The Handle lives on the heap behind a unique_ptr,
    // so moving a FeedClient leaves the address valid.
    char errors[CURL_ERROR_SIZE] = {};

    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

FeedClient::FeedClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FeedClient::FeedClient(FeedClient&&) noexcept = default;
FeedClient& FeedClient::operator=(FeedClient&&) noexcept = default;
FeedClient::~FeedClient() = default;

std::string not_a_feed_reason(std::size_t body_bytes) {
    return fmt::format(
        "response wasn't an ICS feed ({} bytes, no VCALENDAR) \u2014 check the URL is a *published* ICS link, not an auth-gated one",
        body_bytes);
}

std::string empty_response_reason() {
    return "empty response \u2014 the publish URL may be disabled by your calendar provider / org policy, or the link is wrong";
}

std::string too_large_reason(std::size_t max_body_bytes) { return fmt::format("response too large (over {} bytes)", max_body_bytes); }

std::expected<FeedClient, std::string> build_feed_client(const FeedClientOptions& options) {
    static std::once_flag once;
    CURLcode global = CURLE_OK;
    std::call_once(once, [&] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));

    auto handle = std::make_unique<FeedClient::Handle>();
    handle->options = options;
    handle->curl = curl_easy_init();
    if (!handle->curl) return std::unexpected(std::string("cannot create an HTTP handle"));
    CURL* h = handle->curl;
    const std::string agent(FEED_USER_AGENT);
    const CURLcode settings[] = {
        curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()),
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())),
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L),
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, FEED_MAX_REDIRECTS),
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
        // Every encoding this libcurl decodes is offered; bodies arrive decoded.
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""),
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header),
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body),
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, handle->errors),
    };
    for (const CURLcode rc : settings)
        if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
    return FeedClient(std::move(handle));
}

std::expected<std::string, std::string> fetch_feed(FeedClient& client, const std::string& url) {
    auto& handle = client.handle();
    CURL* h = handle.curl;
    Transfer t;
    t.curl = h;
    t.max_body_bytes = handle.options.max_body_bytes;
    // The handle is reused, so the text of an earlier failure could otherwise be reported for this
    // one.
    handle.errors[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(h);
    // Nothing of this transfer may outlive it in the reused handle.
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);

    // A callback that stops the transfer also makes rc an error, so both flags are looked at
    // before rc; otherwise the user would read about a failed write.
    if (t.too_large) return std::unexpected(too_large_reason(t.max_body_bytes));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (t.refused_status || (rc == CURLE_OK && !is_success(status))) return std::unexpected(fmt::format("HTTP {}", status));
    if (rc != CURLE_OK) {
        // An answer whose headers were complete has its status already; a failure inside a success
        // answer's body counts as an empty body.
        if (t.headed_status >= 400) return std::unexpected(fmt::format("HTTP {}", t.headed_status));
        // A refused connection leaves 0 here and exhausted redirects leave a 3xx; both are
        // reported in curl's words, the detailed text first if there is one.
        if (!is_success(t.headed_status))
            return std::unexpected(handle.errors[0] != '\0' ? std::string(handle.errors) : std::string(curl_easy_strerror(rc)));
        t.body.clear();
    }

    if (t.body.find("BEGIN:VCALENDAR") != std::string::npos) return std::move(t.body);
    if (!records::unicode::is_blank(t.body)) return std::unexpected(not_a_feed_reason(t.body.size()));
    return std::unexpected(empty_response_reason());
}

}  // namespace app_core::commands::calendar
