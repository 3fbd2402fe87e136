#pragma once
// Errors of a structured chat call and of the shared request routine, with their texts.
#include <cstdint>
#include <string>
#include <string_view>

#include "providers_http/error.hpp"

namespace summarize::error {

struct ChatError {
    enum class Kind { MissingEnv, Http, Status, Parse, Validation };
    Kind kind = Kind::Http;
    std::string text;          // the variable, the client's error or the message
    std::uint16_t status = 0;  // Status only

    static ChatError missing_env(std::string var) { return {Kind::MissingEnv, std::move(var)}; }
    static ChatError http(std::string error) { return {Kind::Http, std::move(error)}; }
    static ChatError status_error(std::string message, std::uint16_t status) { return {Kind::Status, std::move(message), status}; }
    static ChatError parse(std::string message) { return {Kind::Parse, std::move(message)}; }
    static ChatError validation(std::string message) { return {Kind::Validation, std::move(message)}; }

    // "missing env var {}", "http error: {}", the message, "could not parse provider response: {}",
    // "model output failed validation after retries: {}".
    std::string message() const;
    bool operator==(const ChatError&) const = default;
};

// The failure of one request after its rate-limit waits.
struct RequestFailure {
    enum class Kind { Transport, Status };
    Kind kind = Kind::Transport;
    std::string error;  // Transport: the client's error text
    std::string url;    // Status: the path of the final URL
    std::string body;   // Status: the body, empty when unreadable
    std::uint16_t status = 0;

    static RequestFailure transport(std::string error) { return {Kind::Transport, std::move(error), {}, {}, 0}; }
    static RequestFailure status_failure(std::string url, std::string body, std::uint16_t status) {
        return {Kind::Status, {}, std::move(url), std::move(body), status};
    }
    bool operator==(const RequestFailure&) const = default;
};

// The user-facing text of a non-success status: "{label} failed: {wording} (HTTP {status} from {url}){ — body}".
std::string status_message(std::string_view label, std::string_view url, std::uint16_t status, std::string_view body);
ChatError to_chat_error(const RequestFailure& failure, std::string_view label);
using providers_http::take_chars;

}  // namespace summarize::error
