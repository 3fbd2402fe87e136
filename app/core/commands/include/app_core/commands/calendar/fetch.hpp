#pragma once
// Fetching one ICS feed over HTTP(S). A refresh builds one client and fetches its feeds through it one
// after the other, so connections are reused between feeds. The client speaks only http and https
// (redirects included), checks certificates against the system's roots, follows at most 10
// redirects, decodes compressed bodies and sends the same browser User-Agent with every request and
// no other header of its own. Feed URLs are never logged.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace app_core::commands::calendar {

inline constexpr std::string_view FEED_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36";
inline constexpr long FEED_MAX_REDIRECTS = 10;

struct FeedClientOptions {
    std::chrono::milliseconds timeout{30'000};  // one request as a whole, redirects and body included
    // A decoded body is read up to this size; a larger one is stopped there, so a hostile or
    // mistaken link cannot take the machine's memory.
    std::size_t max_body_bytes = std::size_t{32} << 20;
};

// Owns one transfer handle; not for use by two threads at once.
class FeedClient {
public:
    struct Handle;
    explicit FeedClient(std::unique_ptr<Handle> handle);
    FeedClient(FeedClient&&) noexcept;
    FeedClient& operator=(FeedClient&&) noexcept;
    ~FeedClient();

    Handle& handle() { return *handle_; }

private:
    std::unique_ptr<Handle> handle_;
};

// The client, or the HTTP library's error text.
std::expected<FeedClient, std::string> build_feed_client(const FeedClientOptions& options = {});

// The body of a 2xx answer that holds "BEGIN:VCALENDAR" anywhere, or the reason it is not a feed:
// the HTTP library's error text, "HTTP <status>", the not-an-ICS-feed text with the body's length,
// the empty-response text (also for a body that failed while being read), or the size text.
std::expected<std::string, std::string> fetch_feed(FeedClient& client, const std::string& url);

// The reasons a fetch gives besides the HTTP library's own texts.
std::string not_a_feed_reason(std::size_t body_bytes);
std::string empty_response_reason();
std::string too_large_reason(std::size_t max_body_bytes);

}  // namespace app_core::commands::calendar
