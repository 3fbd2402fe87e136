/*
 * Sends HTTP requests through libcurl and follows redirects itself, one fresh easy handle for each
 * hop. send and the BodySink form of send_streamed both end in the StreamHandlers form, which
 * checks headers and origin, calls Pool::perform for each hop, and masks or withholds secrets in
 * buffered replies. During perform, curl feeds on_header and on_body, which share one Transfer:
 * success bytes go to the sink if there is one, other bytes gather in its body. The Transfer also
 * records why a callback broke off, and perform consults that before it interprets curl's result
 * code.
 */
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>

#include "providers_http/credential_echo.hpp"
#include "providers_http/http.hpp"
#include "providers_http/seam.hpp"
#include "text/unicode.hpp"

namespace providers_http {
namespace {

constexpr long MAX_REDIRECTS = 10;
// Compared with the length in bytes: a 7-byte secret is left in the text by mask_secrets, an
// 8-byte one is replaced.
constexpr std::size_t MIN_SECRET_BYTES = 8;
constexpr std::string_view MASK = "***";

// Must run before the first handle is made, so the HttpClient constructor calls it ahead of
// creating the Pool. The flag makes later and concurrent calls wait for, then reuse, the one
// initialization.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlHandle {
    CURLU* u = curl_url();
    ~UrlHandle() { curl_url_cleanup(u); }
    // Copies the part into a std::string because curl allocates the result, which must go back
    // through curl_free. A part that is absent gives nullopt. The handle itself can be null after
    // a failed curl_url, so callers test u before they get here.
    std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(u, which, &out, flags) != CURLUE_OK) return std::nullopt;
        std::string s(out);
        curl_free(out);
        return s;
    }
};

// CR or LF in a name or value would start a new header line, and NUL would cut the C string handed
// to curl. The explicit length 3 keeps the NUL in the search set; a plain literal would end before
// it.
bool breaks_header(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// Per-hop state reached by the curl callbacks through their user pointer. It lives on perform's
// stack and only borrows sink and stop, so both must outlast the transfer.
struct Transfer {
    CURL* handle = nullptr;
    const StreamHandlers* sink = nullptr;
    const StopToken* stop = nullptr;
    bool head_sent = false;
    bool ended_by_sink = false;  // also: an error body cut at its cap
    bool too_large = false;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Called by curl once for each complete header line. Returning anything but the full byte count
// would make curl fail the transfer, so even ignored lines report size * count.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // The blank line closes a response's headers; a success answer's head goes out before its body.
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        // An interim answer such as 100 also ends in a blank line, but its status lies outside 200
        // to 299, so it sends no head. head_sent keeps a later blank line, after trailers for
        // instance, from sending the head twice.
        if (t->sink && t->sink->head && !t->head_sent && status >= 200 && status <= 299) {
            t->head_sent = true;
            Response head;
            head.status = static_cast<std::uint16_t>(status);
            char* effective = nullptr;
            curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &effective);
            if (effective) head.url = effective;
            head.headers = t->headers;
            t->sink->head(head);
        }
        return size * count;
    }
    // Each response (an interim one included) starts with its status line.
    if (line.starts_with("HTTP/")) {
        t->headers.clear();
        return size * count;
    }
    // Splits at the first colon only, so a value may hold colons itself. "Content-Type:
    // text/plain\r\n" is stored as "Content-Type" and "text/plain"; repeated names stay separate
    // entries in arrival order.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    const std::size_t n = size * count;
    const bool success = status >= 200 && status <= 299;
    // Error answers are buffered even when a sink is present, so the caller gets their text in the
    // Response and the sink sees success bytes only.
    if (t->sink && success) {
        if (!t->sink->body(std::string_view(data, n))) {
            t->ended_by_sink = true;
            // Zero is fewer bytes than curl offered, so it stops with CURLE_WRITE_ERROR. perform
            // turns that back into success because ended_by_sink is set.
            return 0;
        }
        return n;
    }
    const std::size_t cap = success ? MAX_REPLY_BYTES : MAX_ERROR_BODY_BYTES;
    // Subtracting from the cap avoids an overflow in the sum, and cannot wrap because body never
    // grows past the cap. With a cap of 100, 90 bytes held and 20 arriving, 20 > 10 holds: an
    // error body takes 10 more bytes and stops at exactly 100.
    if (n > cap - t->body.size()) {
        // An error answer keeps its start and is read no further; a success answer this large fails.
        if (success) {
            t->too_large = true;
        } else {
            t->body.append(data, cap - t->body.size());
            t->ended_by_sink = true;
        }
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// A nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK, which perform reports as a
// stop.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop->stop_requested() ? 1 : 0;
}

// Result of a single request. redirect_url is the absolute target curl worked out, empty if there
// is none; whether to go there is left to send_streamed.
struct Hop {
    Response response;
    std::string redirect_url;
};

}  // namespace

// The connection cache shared by every request of one client.
struct HttpClient::Pool {
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by curl_lock_data, which stays below
    // CURL_LOCK_DATA_LAST.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Pool() {
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
        // curl keeps this raw pointer for the lock callbacks, so a Pool must never move;
        // HttpClient holds it through a unique_ptr.
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    // curl may take the locks during cleanup. They still exist then, since members are destroyed
    // after the destructor body.
    ~Pool() { curl_share_cleanup(share); }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) { static_cast<Pool*>(user)->locks[data].lock(); }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Pool*>(user)->locks[data].unlock(); }

    std::expected<Hop, TransportError> perform(const ClientOptions& options, const std::string& method, const std::string& url,
                                               const std::vector<Header>& headers, const std::string& body, const StreamHandlers* sink);
};

std::expected<Hop, TransportError> HttpClient::Pool::perform(const ClientOptions& options, const std::string& method, const std::string& url,
                                                             const std::vector<Header>& headers, const std::string& body,
                                                             const StreamHandlers* sink) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!easy || !multi) return std::unexpected(TransportError{"cannot create an HTTP handle"});

    curl_slist* list = nullptr;
    for (const auto& h : headers) {
        // In curl's list syntax "Name:" with nothing after it removes a header, while "Name;"
        // sends it with an empty value.
        const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        // curl_slist_append copies the string, so line may die with each pass.
        list = curl_slist_append(list, line.c_str());
    }
    // Bodies go at once; a 100-continue round trip would only add a delay.
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);

    Transfer t;
    t.handle = easy.get();
    t.sink = sink;
    t.stop = &options.stop;
    char errors[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects stay off in curl so that send_streamed can check each target before anything is
    // sent there.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Covers one hop; a followed redirect starts again with the full limit. seam::time_limit gives
    // back options.limit unless an override is set.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(seam::time_limit(options.limit).count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Despite the double negative this switches progress calls on; without it curl would not call
    // on_progress.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        // CUSTOMREQUEST replaces only the method word. A PUT is therefore set up like a POST, body
        // included, and sent under its own name.
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The explicit size lets a body contain NUL bytes. POSTFIELDS does not copy, so body must
        // stay unchanged until the transfer is over.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    }

    // A loop of our own, so the stop token is seen within one poll even while nothing arrives.
    curl_multi_add_handle(multi.get(), h);
    bool stopped = false;
    int running = 1;
    while (true) {
        if (options.stop.stop_requested()) {
            stopped = true;
            break;
        }
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK || running == 0) break;
        // Waits at most 50 ms, or less if the connection has activity, before the stop token is
        // looked at again.
        curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    }
    CURLcode rc = CURLE_OK;
    int queued = 0;
    bool finished = false;
    // Results must be read before the handle is removed, because removal discards its pending
    // message.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE) {
            rc = msg->data.result;
            finished = true;
        }
    }
    curl_multi_remove_handle(multi.get(), h);
    // The order of these checks matters. An oversized reply and an early end by the sink both
    // surface as CURLE_WRITE_ERROR, so the flags are consulted first. A stop seen by the loop
    // leaves no finished message, so it has to be reported before the missing result is.
    if (t.too_large) return std::unexpected(TransportError{std::string(REPLY_TOO_LARGE)});
    if (t.ended_by_sink && rc == CURLE_WRITE_ERROR) rc = CURLE_OK;
    if (stopped || rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(TransportError{std::string(STOPPED_TEXT)});
    if (!finished) return std::unexpected(TransportError{"the HTTP transfer ended without a result"});
    if (rc != CURLE_OK) return std::unexpected(TransportError{errors[0] != '\0' ? std::string(errors) : std::string(curl_easy_strerror(rc))});

    Hop hop;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    hop.response.status = static_cast<std::uint16_t>(status);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    // Strings from curl_easy_getinfo belong to the easy handle, so they are copied into the Hop
    // before the handle is cleaned up on return.
    hop.response.url = effective ? effective : url;
    char* redirect = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
    if (redirect) hop.redirect_url = redirect;
    hop.response.headers = std::move(t.headers);
    hop.response.body = std::move(t.body);
    return hop;
}

HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)) {
    init_curl_once();
    pool_ = std::make_unique<Pool>();
}

// Defined here because the unique_ptr needs the complete Pool type to delete it.
HttpClient::~HttpClient() = default;

std::expected<Response, TransportError> HttpClient::send(const Request& request) const { return send_streamed(request, StreamHandlers{}); }

std::expected<Response, TransportError> HttpClient::send_streamed(const Request& request, const BodySink& sink) const {
    // An empty sink falls back to a buffered reply. The wrapper below always returns true, so a
    // BodySink cannot end a transfer early.
    if (!sink) return send(request);
    return send_streamed(request, StreamHandlers{nullptr, [&](std::string_view chunk) {
                                                     sink(chunk);
                                                     return true;
                                                 }});
}

std::expected<Response, TransportError> HttpClient::send_streamed(const Request& request, const StreamHandlers& handlers) const {
    bool sensitive = false;
    for (const auto& h : request.headers) {
        if (h.name.empty() || breaks_header(h.name) || h.name.find(':') != std::string::npos)
            return std::unexpected(TransportError{"invalid HTTP header name"});
        // The value is not echoed: it may be a key.
        if (breaks_header(h.value)) return std::unexpected(TransportError{fmt::format("invalid value for HTTP header {}", h.name)});
        sensitive = sensitive || h.sensitive;
    }
    // Working copies, since a redirect may change all four while the caller's request stays as it
    // was.
    std::string method = request.method;
    std::string url = request.url;
    std::string body = request.body;
    std::vector<Header> headers = request.headers;
    // hops counts the redirects already followed. With a limit of 10 at most eleven requests go
    // out, and a redirect in the eleventh answer is returned as an ordinary response.
    for (long hops = 0;; ++hops) {
        const auto origin = url_origin(url);
        if (!origin) return std::unexpected(TransportError{fmt::format("invalid URL: {}", url)});
        if (sensitive && origin->scheme == "http" && !is_loopback_host(origin->host))
            return std::unexpected(TransportError{fmt::format("refusing to send an API key over plain HTTP to {}", origin->host)});
        // Without a body handler no sink is passed at all, so a head handler on its own is not
        // called.
        auto hop = pool_->perform(options_, method, url, headers, body, handlers.body ? &handlers : nullptr);
        if (!hop) return std::unexpected(hop.error());
        if (sensitive) {
            // An error answer becomes an error text: one repeating a key in any form is withheld whole.
            auto& reply = hop->response.body;
            const auto secrets = secrets_of(request);
            const bool success = hop->response.status >= 200 && hop->response.status <= 299;
            reply = success ? mask_secrets(std::move(reply), secrets) : withhold_credential_echo(std::move(reply), secrets);
        }
        const auto status = hop->response.status;
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || hop->redirect_url.empty() || hops >= MAX_REDIRECTS) return std::move(hop->response);
        // Only within the origin the caller chose; another origin's redirect is answered as it came.
        if (url_origin(hop->redirect_url) != origin) return std::move(hop->response);
        url = hop->redirect_url;
        // 303 turns whatever method was used into GET, while 301 and 302 do so only for POST. 307
        // and 308 repeat the same method and body. Once the body is gone its content-type header
        // has to go too.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
            std::erase_if(headers, [](const Header& h) { return text::ascii_lower(h.name) == "content-type"; });
        }
    }
}

std::vector<std::string> secrets_of(const Request& request) {
    std::vector<std::string> out;
    auto add = [&](std::string_view v) {
        if (!v.empty()) out.emplace_back(v);
    };
    for (const auto& h : request.headers) {
        if (!h.sensitive) continue;
        add(h.value);
        // The part after the first space is a secret of its own: "Bearer abcdefgh" yields both the
        // whole value and "abcdefgh", so a reply repeating the bare key is caught as well.
        if (const auto space = h.value.find(' '); space != std::string::npos) add(std::string_view(h.value).substr(space + 1));
    }
    // The longest first, so that a key and a value holding it mask as one.
    std::ranges::sort(out, std::greater<>{}, &std::string::size);
    return out;
}

std::string mask_secrets(std::string text, std::span<const std::string> secrets) {
    for (const auto& secret : secrets) {
        // A short value is no key-like string: replacing it everywhere would only garble the text.
        if (secret.size() < MIN_SECRET_BYTES) continue;
        // The search resumes behind the inserted mask. A 10-byte secret found at offset 5 shrinks
        // to 3 bytes and the next search starts at 8, so the loop moves forward even if a secret
        // should match the mask's own characters.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + MASK.size()))
            text.replace(at, secret.size(), MASK);
    }
    return text;
}

std::optional<std::string> Response::header(std::string_view name) const {
    const auto wanted = text::ascii_lower(name);
    // Names compare without regard to case, and the first match wins when a header is repeated.
    for (const auto& [k, v] : headers)
        if (text::ascii_lower(k) == wanted) return v;
    return std::nullopt;
}

// Gives the path without query or fragment, or an empty string if the URL does not parse.
std::string Response::path() const {
    UrlHandle u;
    if (!u.u || curl_url_set(u.u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    return u.part(CURLUPART_PATH).value_or("");
}

std::optional<Origin> url_origin(std::string_view url) {
    UrlHandle u;
    // curl needs a terminated string, which a string_view does not promise.
    const std::string text(url);
    if (!u.u || curl_url_set(u.u, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = u.part(CURLUPART_SCHEME);
    auto host = u.part(CURLUPART_HOST);
    // The flag fills in the scheme's default port, so an https URL with and without ":443" gives
    // the same origin. The lower-casing below does the same for differences in case.
    auto port = u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return Origin{text::ascii_lower(*scheme), text::ascii_lower(*host), *port};
}

// Decides by spelling alone, with no name lookup: a host name other than localhost is not
// loopback, whatever it resolves to.
bool is_loopback_host(std::string_view host) {
    std::string h = text::ascii_lower(host);
    // curl returns an IPv6 host in brackets, which inet_pton would reject.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h == "localhost" || h == "::1") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // Catches longer spellings of the same address, such as 0:0:0:0:0:0:0:1.
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

}  // namespace providers_http
