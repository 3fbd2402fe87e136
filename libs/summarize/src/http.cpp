/*
 * Sends a request and repeats it while the server answers 429, waiting between attempts. The wait
 * is the server's Retry-After when that is a whole number of seconds, otherwise a doubling delay,
 * and both are capped. Any other outcome is final at once: a 2xx response is returned, and the
 * rest becomes a RequestFailure.
 */
#include "summarize/http.hpp"

#include <charconv>

#include "jsonrec/utf8.hpp"
#include "logging/log.hpp"
#include "providers_http/seam.hpp"

namespace summarize::http {

using error::RequestFailure;

// "120" gives 120 and "+5" gives 5, while "", "+", "1.5" and an HTTP date give nothing, which
// makes the caller fall back to its own delay.
std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return std::nullopt;
    }
    // std::from_chars does not accept a leading plus, so it is taken off by hand.
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    for (char c : value)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    // A number too big for 64 bits is treated as if the header were absent.
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> retry_after_seconds(const providers_http::Response& response) {
    auto value = response.header("retry-after");
    return value ? parse_retry_after(*value) : std::nullopt;
}

// A null stream means a plain send. The loop has no condition of its own: it repeats only through
// the 429 branch, and a 429 on the last attempt falls through to the failure at the bottom.
std::expected<providers_http::Response, RequestFailure> send_with_retry(std::string_view label, const providers_http::HttpClient& client,
                                                                        const RequestBuilder& build, const providers_http::StreamHandlers* stream) {
    for (int attempt = 1;; ++attempt) {
        // Built anew for each attempt, so a builder must be callable more than once. Its error
        // ends the loop with nothing sent.
        auto request = build();
        if (!request) return std::unexpected(RequestFailure::transport(request.error()));
        auto response = stream ? client.send_streamed(*request, *stream) : client.send(*request);
        if (!response) return std::unexpected(RequestFailure::transport(response.error().message));
        logging::debug(ERROR_TARGET, "http {}: {} {} -> {}", label, request->method, response->url, response->status);
        if (response->status >= 200 && response->status <= 299) return std::move(*response);
        if (response->status == 429 && attempt < MAX_ATTEMPTS) {
            // Without a usable header the first wait is 1 << 1 = 2 seconds and the second 4. The
            // cap also holds for a longer wait named by the server.
            const std::uint64_t wait = std::min(retry_after_seconds(*response).value_or(std::uint64_t{1} << attempt), MAX_WAIT_SECONDS);
            logging::warn(LOG_TARGET, "chat rate limited (429): waiting {}s then retry ({}/{})", wait, attempt, MAX_ATTEMPTS);
            // False means the stop token ended the wait, so the call fails with the stop text
            // instead of trying again.
            if (!providers_http::seam::rate_limit_wait(std::chrono::seconds(wait), client.options().stop))
                return std::unexpected(RequestFailure::transport(std::string(providers_http::STOPPED_TEXT)));
            continue;
        }
        // The body may hold any bytes, so it is made valid UTF-8 before it becomes part of an
        // error text.
        return std::unexpected(RequestFailure::status_failure(response->path(), jsonrec::lossy_utf8(response->body), response->status));
    }
}

}  // namespace summarize::http
