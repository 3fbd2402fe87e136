/*
 * Turns failed requests into error values with text a person can act on. A transport failure keeps
 * its own text, while an HTTP status gets a full sentence composed at once by status_message.
 * ChatError::message therefore returns status text untouched and adds a prefix to the other kinds
 * only when asked.
 */
#include "summarize/error.hpp"

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace summarize::error {
namespace {

// Exact codes come first, then the 5xx range, then a general text: 429 has its own wording, 503
// counts as server trouble, and 418 gets the last line.
std::string_view wording(std::uint16_t status) {
    switch (status) {
        case 400: return "the request was rejected — likely an unsupported model or bad parameters";
        case 401: return "the API key was rejected (unauthorized)";
        case 403: return "access was forbidden — the key may lack permission, or the model/region is blocked";
        case 404: return "the endpoint or model wasn't found — check the base URL and model id";
        case 408: return "the provider timed out";
        case 413:
        case 422: return "the provider rejected the request — the transcript may be too long for this model";
        case 429: return "rate limited by the provider — too many requests";
        default: break;
    }
    if (status >= 500 && status <= 599) return "the provider is having trouble (server error) — try again shortly";
    return "the provider returned an error";
}


}  // namespace

std::string ChatError::message() const {
    switch (kind) {
        case Kind::MissingEnv: return fmt::format("missing env var {}", text);
        case Kind::Http: return fmt::format("http error: {}", text);
        case Kind::Status: return text;
        case Kind::Parse: return fmt::format("could not parse provider response: {}", text);
        case Kind::Validation: return fmt::format("model output failed validation after retries: {}", text);
    }
    // Reached when kind matches none of the cases above, so that every path returns a text.
    return text;
}

// For label "chat", status 401 and body " bad key " the text is "chat failed: the API key was
// rejected (unauthorized) (HTTP 401 from ...) — bad key". A body of white space only adds no
// suffix, which avoids a dangling dash.
std::string status_message(std::string_view label, std::string_view url, std::uint16_t status, std::string_view body) {
    const auto trimmed = text::trim_ascii_space(body);
    const std::string suffix = trimmed.empty() ? std::string() : " — " + providers_http::truncate_body(trimmed);
    return fmt::format("{} failed: {} (HTTP {} from {}){}", label, wording(status), status, url, suffix);
}

// The status goes along as a number beside the sentence, so that callers can branch on it without
// parsing text. The label is not used for transport failures.
ChatError to_chat_error(const RequestFailure& failure, std::string_view label) {
    if (failure.kind == RequestFailure::Kind::Transport) return ChatError::http(failure.error);
    return ChatError::status_error(status_message(label, failure.url, failure.status, failure.body), failure.status);
}

}  // namespace summarize::error
