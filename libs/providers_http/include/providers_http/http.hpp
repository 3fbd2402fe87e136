#pragma once
// The one HTTP client of the provider code, over libcurl. Requests are plain data; a client holds
// its time limit, its stop token and a pool of open connections, never changes after construction
// and may serve several threads at once. Guards that hold for every request: TLS is verified; a
// request carrying a sensitive header (an API key) is refused before anything is sent when it
// would travel over plain HTTP to a host other than the local machine, and a body it gets back
// holds none of its secrets (a provider may echo a wrong key in its error); header values holding CR,
// LF or NUL are refused without echoing them; a redirect is followed only within the same origin; a
// body is held only up to the caps below.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "providers_http/stop_token.hpp"

namespace providers_http {

// Per-request time limits.
inline constexpr std::chrono::milliseconds STRUCTURED_LIMIT{180'000};
inline constexpr std::chrono::milliseconds LISTING_LIMIT{20'000};
inline constexpr std::chrono::milliseconds PROBE_LIMIT{15'000};
inline constexpr std::chrono::milliseconds STREAM_LIMIT{300'000};
inline constexpr std::chrono::milliseconds TEXT_CALL_LIMIT{120'000};

// The largest reply body taken, streamed or not: a structured answer, a model list or a streamed chat
// answer is a small fraction of it, so a larger body is no provider's answer and would only fill memory.
inline constexpr std::size_t MAX_REPLY_BYTES = std::size_t{16} << 20;
inline constexpr std::string_view REPLY_TOO_LARGE = "the reply is larger than 16 MiB";
// Of an error answer only the start of the body is read: an error text shows at most 500 characters of it.
inline constexpr std::size_t MAX_ERROR_BODY_BYTES = std::size_t{64} << 10;

// The text of a call ended through its stop token.
inline constexpr std::string_view STOPPED_TEXT = "request stopped";

struct Header {
    std::string name;
    std::string value;
    bool sensitive = false;  // a credential: never logged, never sent over plain HTTP off the machine
};

struct Request {
    std::string method = "GET";
    std::string url{};
    std::vector<Header> headers{};
    std::string body{};
};

struct Response {
    std::uint16_t status = 0;
    std::string url;  // the final URL
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // empty for a success answer of a streamed call; an error answer's first MAX_ERROR_BODY_BYTES

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The path of the final URL, without query or fragment.
    std::string path() const;
};

// The request got no response: connection, TLS, time limit, stop, invalid request.
struct TransportError {
    std::string message;
};

using BodySink = std::function<void(std::string_view chunk)>;

// The two sides of a streamed call: `head` sees a success answer's status and headers once they
// are complete, before any of its body; `body` gets the body chunk by chunk and returns false to
// end the transfer there (the call then succeeds with what was read).
struct StreamHandlers {
    std::function<void(const Response& head)> head;
    std::function<bool(std::string_view chunk)> body;
};

struct ClientOptions {
    std::chrono::milliseconds limit = STRUCTURED_LIMIT;
    StopToken stop;
};

class HttpClient {
public:
    explicit HttpClient(ClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const ClientOptions& options() const { return options_; }

    // Blocks until the whole response is read, the limit passes or the token stops the call. A success
    // body past MAX_REPLY_BYTES fails the call with REPLY_TOO_LARGE. The body kept in the response
    // has the request's secrets masked (mask_secrets); an error answer that repeats one of them in
    // any form (repeats_credential) is replaced by CREDENTIAL_WITHHELD.
    std::expected<Response, TransportError> send(const Request& request) const;
    // As send, but a success answer's body goes to `sink` chunk by chunk as it arrives, as it came
    // (a reader of it masks what it takes, per line); other answers keep their body in the response.
    std::expected<Response, TransportError> send_streamed(const Request& request, const BodySink& sink) const;
    std::expected<Response, TransportError> send_streamed(const Request& request, const StreamHandlers& handlers) const;

private:
    struct Pool;
    ClientOptions options_;
    std::unique_ptr<Pool> pool_;
};

// The secrets a request carries: each sensitive header's value and, for a value with a scheme in
// front ("Bearer sk-…"), the credential after it.
std::vector<std::string> secrets_of(const Request& request);
// The text with every occurrence of each secret of 8 bytes or more replaced by "***" (a shorter one
// is no key-like string, and replacing it everywhere would only garble the text).
std::string mask_secrets(std::string text, std::span<const std::string> secrets);

// Scheme, host and port of an absolute URL; none when it does not parse.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};
std::optional<Origin> url_origin(std::string_view url);
// 127.0.0.0/8, ::1 and localhost.
bool is_loopback_host(std::string_view host);

}  // namespace providers_http
