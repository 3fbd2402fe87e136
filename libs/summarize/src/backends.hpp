#pragma once
// The three backend families behind summarize::chat's constructors, and what they share.
#include <memory>

#include "summarize/chat.hpp"
#include "summarize/http.hpp"

namespace summarize::chat::detail {

std::unique_ptr<ChatBackend> make_openai_backend(std::string base_url, std::string model, std::optional<std::string> api_key,
                                                 bool json_schema_output, providers_http::StopToken stop);
std::unique_ptr<ChatBackend> make_anthropic_backend(std::string base_url, std::string api_key, std::string model, providers_http::StopToken stop);
std::unique_ptr<ChatBackend> make_gateway_backend(GatewayCredentials credentials, std::string label, providers_http::StopToken stop);

// Compact JSON text, or the writer's error (a text that is not UTF-8).
std::expected<std::string, std::string> write_json(const nlohmann::json& value);

// Sends through the retry routine and reads a success body with `read`.
template <class Reader>
std::expected<nlohmann::json, ChatError> exchange(std::string_view label, const providers_http::HttpClient& client,
                                                  const http::RequestBuilder& build, Reader read) {
    auto response = http::send_with_retry(label, client, build);
    if (!response) return std::unexpected(error::to_chat_error(response.error(), label));
    return read(response->body);
}

}  // namespace summarize::chat::detail
