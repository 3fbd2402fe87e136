/*
 * Sends a chat request to a hosted gateway in the OpenAI message layout and asks for JSON through
 * the prompt instead of a tool. The body is serialized once, before the retry routine starts, and
 * each attempt wraps a copy of those bytes in a new request. A success body is read by
 * read_openai_reply.
 */
#include <fmt/format.h>

#include "backends.hpp"
#include "providers_http/endpoints.hpp"

namespace summarize::chat::detail {
namespace {

class GatewayBackend final : public ChatBackend {
public:
    GatewayBackend(GatewayCredentials credentials, std::string label, providers_http::StopToken stop)
        : credentials_(std::move(credentials)), label_(std::move(label)), client_({providers_http::STRUCTURED_LIMIT, std::move(stop)}) {}

    // The hosted service chooses the model and the tool name is not sent.
    std::expected<nlohmann::json, ChatError> send(std::string_view system, std::string_view user, std::string_view,
                                                  const nlohmann::json& schema) const override {
        nlohmann::json body;
        body["max_tokens"] = MAX_OUTPUT_TOKENS;
        // The system text is the first message here, with the schema written into it, because no
        // other part of the body carries the schema.
        body["messages"] = nlohmann::json::array({{{"role", "system"}, {"content", system_with_schema(system, schema)}},
                                                  {{"role", "user"}, {"content", std::string(user)}}});
        // Asks for a JSON object of no particular shape. How well it fits the schema depends on
        // the prompt, so callers still have to check the fields.
        body["response_format"] = {{"type", "json_object"}};
        auto bytes = write_json(body);
        // Failing here yields a Parse error. The same failure inside the builder would be reported
        // by send_with_retry as a transport failure.
        if (!bytes) return std::unexpected(ChatError::parse(fmt::format("gateway body: {}", bytes.error())));

        // The bytes are copied, not moved, because the builder runs again after a 429 and a
        // moved-from string would leave the repeat without its body.
        auto build = [&]() -> std::expected<providers_http::Request, std::string> {
            return providers_http::Request{"POST",
                                           providers_http::join_url(credentials_.base_url, GATEWAY_PATH),
                                           {{"Content-Type", "application/json"},
                                            {"X-Tamsu-Task", label_},
                                            {"Authorization", "Bearer " + credentials_.api_key, true}},
                                           *bytes};
        };
        return exchange(label_, client_, build, read_openai_reply);
    }

private:
    GatewayCredentials credentials_;
    // Fixed for the life of the backend and used as the task header and as the label in logs and
    // errors, where the Anthropic backend uses the tool name.
    std::string label_;
    providers_http::HttpClient client_;
};

}  // namespace

std::unique_ptr<ChatBackend> make_gateway_backend(GatewayCredentials credentials, std::string label, providers_http::StopToken stop) {
    return std::make_unique<GatewayBackend>(std::move(credentials), std::move(label), std::move(stop));
}

}  // namespace summarize::chat::detail
