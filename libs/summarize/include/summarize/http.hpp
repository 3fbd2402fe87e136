#pragma once
// The request routine shared by the structured backends: one request, re-sent after 429 answers
// with waits of Retry-After seconds or 2, 4, 8 (each at most 30), four sends at most.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "providers_http/http.hpp"
#include "summarize/error.hpp"

namespace summarize::http {

inline constexpr std::string_view LOG_TARGET = "summarize::http";
inline constexpr std::string_view ERROR_TARGET = "summarize::error";
inline constexpr int MAX_ATTEMPTS = 4;
inline constexpr std::uint64_t MAX_WAIT_SECONDS = 30;

// Gives a ready request for each attempt, or the building error.
using RequestBuilder = std::function<std::expected<providers_http::Request, std::string>()>;

// With `stream`, a success answer's body goes to its handlers instead of the response.
std::expected<providers_http::Response, error::RequestFailure> send_with_retry(std::string_view label, const providers_http::HttpClient& client,
                                                                              const RequestBuilder& build,
                                                                              const providers_http::StreamHandlers* stream = nullptr);
// The Retry-After seconds of a response: "+"? digits, nothing else, fitting 64 bits.
std::optional<std::uint64_t> retry_after_seconds(const providers_http::Response& response);
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

}  // namespace summarize::http
