#pragma once
// The error of the provider routines (model listing, endpoint probe, chunk transcription).
#include <cstdint>
#include <string>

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

// The display text: "http error: {}", "provider returned non-success status {}: {}",
// "response decode error: {}" or the message alone.
std::string fmt_provider_error(const ProviderHttpError& error);

}  // namespace providers_http
