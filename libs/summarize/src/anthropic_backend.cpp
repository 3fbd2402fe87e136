/*
 * Asks a messages endpoint for structured JSON by making the model call one named tool whose input
 * schema is the caller's. The body is built once per send, a builder lambda turns it into a fresh
 * request for each attempt, and exchange runs the attempts and passes a success body to
 * read_anthropic_reply. What is set at construction stays fixed, since send is const.
 */
#include "backends.hpp"
#include "providers_http/endpoints.hpp"

namespace summarize::chat::detail {
namespace {

class AnthropicBackend final : public ChatBackend {
public:
    AnthropicBackend(std::string base_url, std::string api_key, std::string model, providers_http::StopToken stop)
        : base_url_(std::move(base_url)),
          api_key_(std::move(api_key)),
          model_(std::move(model)),
          client_({providers_http::STRUCTURED_LIMIT, std::move(stop)}) {}

    std::expected<nlohmann::json, ChatError> send(std::string_view system, std::string_view user, std::string_view tool_name,
                                                  const nlohmann::json& schema) const override {
        const std::string tool(tool_name);
        nlohmann::json body;
        body["max_tokens"] = MAX_OUTPUT_TOKENS;
        body["messages"] = nlohmann::json::array({{{"role", "user"}, {"content", std::string(user)}}});
        body["model"] = model_;
        body["system"] = std::string(system);
        // Naming the tool here makes the model answer through it instead of in free text. The name
        // must match the entry in "tools", so both use the same copy.
        body["tool_choice"] = {{"type", "tool"}, {"name", tool}};
        body["tools"] =
            nlohmann::json::array({{{"name", tool}, {"description", "Emit the structured result."}, {"input_schema", schema}}});

        // Captures the locals by reference, which holds because exchange finishes with the builder
        // before send returns. Text that is not UTF-8 fails here, and the retry routine then gives
        // up without sending anything.
        auto build = [&]() -> std::expected<providers_http::Request, std::string> {
            auto text = write_json(body);
            if (!text) return std::unexpected(text.error());
            return providers_http::Request{"POST",
                                           providers_http::join_url(base_url_, "messages"),
                                           {{"Content-Type", "application/json"},
                                            {"x-api-key", api_key_, true},
                                            {"anthropic-version", std::string(ANTHROPIC_VERSION)}},
                                           std::move(*text)};
        };
        return exchange(tool_name, client_, build, read_anthropic_reply);
    }

private:
    std::string base_url_;
    std::string api_key_;
    std::string model_;
    // Carries the stop token, which send_with_retry also reads to break off a rate limit wait.
    providers_http::HttpClient client_;
};

}  // namespace

std::unique_ptr<ChatBackend> make_anthropic_backend(std::string base_url, std::string api_key, std::string model, providers_http::StopToken stop) {
    return std::make_unique<AnthropicBackend>(std::move(base_url), std::move(api_key), std::move(model), std::move(stop));
}

}  // namespace summarize::chat::detail
