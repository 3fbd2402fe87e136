#pragma once
// Structured chat backends: send a system text, a user text, a tool name and a JSON schema, get the
// JSON value the model produced. Three wire families: OpenAI-compatible chat completions, Anthropic
// messages with a forced tool, and the hosted gateway. A backend never changes after construction
// and may serve several threads at once; its HTTP client (and open connections) live as long as it.
#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "providers_http/http.hpp"
#include "summarize/error.hpp"

namespace summarize::chat {

using error::ChatError;

inline constexpr int MAX_OUTPUT_TOKENS = 8192;
inline constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";
inline constexpr std::string_view GATEWAY_PATH = "api/gateway/v1/chat/completions";
inline constexpr std::string_view SCHEMA_SENTENCE = "Respond with a single JSON object and nothing else. It MUST conform to this JSON Schema:";

class ChatBackend {
public:
    virtual ~ChatBackend() = default;
    // The value the model produced for the tool; not checked against the schema.
    virtual std::expected<nlohmann::json, ChatError> send(std::string_view system, std::string_view user, std::string_view tool_name,
                                                          const nlohmann::json& schema) const = 0;
};

// How the hosted gateway is reached: its address and the key sent as a Bearer token.
struct GatewayCredentials {
    std::string base_url;
    std::string api_key;
};

// OpenAI-compatible (json_schema_output: LM Studio's response format) or Anthropic, which needs a key.
std::expected<std::unique_ptr<ChatBackend>, ChatError> new_chat_backend(bool openai_compatible, std::optional<std::string> api_key,
                                                                        std::string base_url, std::string model, bool json_schema_output,
                                                                        providers_http::StopToken stop = {});
std::unique_ptr<ChatBackend> new_gateway_backend(GatewayCredentials credentials, std::string feature_label,
                                                 providers_http::StopToken stop = {});

// The system message of the OpenAI-compatible and gateway families: the schema as compact text.
std::string system_with_schema(std::string_view system, const nlohmann::json& schema);

// Reply readers. A value nested as deep as the record readers refuse fails with "tool input:
// recursion limit exceeded" before it is copied. OpenAI-compatible and gateway:
// choices[0].message.content read as one JSON document.
std::expected<nlohmann::json, ChatError> read_openai_reply(std::string_view body);
// Anthropic: the input of the first tool_use block.
std::expected<nlohmann::json, ChatError> read_anthropic_reply(std::string_view body);

}  // namespace summarize::chat
