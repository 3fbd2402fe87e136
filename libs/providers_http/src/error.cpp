/*
 * Turns a provider error into display text according to its kind; only the body of a Status error
 * is shortened, the other kinds keep their text whole.
 */
#include "providers_http/error.hpp"

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace providers_http {
namespace {

constexpr std::size_t BODY_CHARS = 500;

}  // namespace

std::string fmt_provider_error(const ProviderHttpError& error) {
    switch (error.kind) {
        case ProviderHttpError::Kind::Http: return fmt::format("http error: {}", error.text);
        case ProviderHttpError::Kind::Status: return fmt::format("provider returned non-success status {}: {}", error.status, truncate_body(error.text));
        case ProviderHttpError::Kind::Decode: return fmt::format("response decode error: {}", error.text);
        case ProviderHttpError::Kind::Message: break;
    }
    return error.text;
}

std::string take_chars(std::string_view text, std::size_t n) { return std::string(text::first_chars(text, n)); }

std::string truncate_body(std::string_view body) {
    std::string head = take_chars(body, BODY_CHARS);
    // The head is a prefix of the body, so equal byte sizes mean nothing was cut. The marker is
    // added on top of the 500 characters.
    if (head.size() == body.size()) return head;
    return head + "… (truncated)";
}

}  // namespace providers_http
