#pragma once
// The error of the provider routines (model listing, endpoint probe, chunk transcription).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace providers_http {

struct ProviderHttpError {
    enum class Kind { Http, Status, Decode, Message };
    Kind kind = Kind::Message;
    std::uint16_t status = 0;  // Status only
    std::string text;          // Http: the client's error; Status: the body; Decode: the reader's error; Message: the text

    static ProviderHttpError http(std::string error) { return {Kind::Http, 0, std::move(error)}; }
    static ProviderHttpError status_error(std::uint16_t status, std::string body) { return {Kind::Status, status, std::move(body)}; }
    static ProviderHttpError decode(std::string error) { return {Kind::Decode, 0, std::move(error)}; }
    static ProviderHttpError message(std::string text) { return {Kind::Message, 0, std::move(text)}; }
    bool operator==(const ProviderHttpError&) const = default;
};

// The display text: "http error: {}", "provider returned non-success status {}: {}" (the body as
// truncate_body shows it), "response decode error: {}" or the message alone.
std::string fmt_provider_error(const ProviderHttpError& error);

// The first n characters (Unicode scalar values) of a UTF-8 text (a broken sequence counts as one
// character per byte).
std::string take_chars(std::string_view text, std::size_t n);
// How an error text carries a provider's body: whole up to 500 characters, else its first 500
// followed by "… (truncated)".
std::string truncate_body(std::string_view body);

}  // namespace providers_http
