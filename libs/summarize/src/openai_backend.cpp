/*
 * Sends one structured chat request to an OpenAI-style chat/completions endpoint and returns the
 * JSON value the model wrote. send() assembles the body from the prompts and the schema, a lambda
 * turns that body into an HTTP request for exchange(), and read_openai_reply takes the answer
 * apart. The settings are fixed at construction, and outside code reaches the class through the
 * factory at the end.
 */
#include "backends.hpp"
#include "providers_http/endpoints.hpp"

namespace summarize::chat::detail {
namespace {

class OpenAiCompatibleBackend final : public ChatBackend {
public:
    OpenAiCompatibleBackend(std::string base_url, std::string model, std::optional<std::string> api_key, bool json_schema_output,
                            providers_http::StopToken stop)
        : base_url_(std::move(base_url)),
          model_(std::move(model)),
          api_key_(std::move(api_key)),
          client_({providers_http::STRUCTURED_LIMIT, std::move(stop)}),
          json_schema_output_(json_schema_output) {}

    std::expected<nlohmann::json, ChatError> send(std::string_view system, std::string_view user, std::string_view tool_name,
                                                  const nlohmann::json& schema) const override {
        nlohmann::json body;
        // A substring test, so the scheme and path around the host do not matter. It picks the
        // name of the token limit field: max_completion_tokens for the OpenAI host, max_tokens for
        // other servers.
        const bool openai_host = base_url_.find(providers_http::OPENAI_API_HOST) != std::string::npos;
        body[openai_host ? "max_completion_tokens" : "max_tokens"] = MAX_OUTPUT_TOKENS;
        body["messages"] = nlohmann::json::array({{{"role", "system"}, {"content", system_with_schema(system, schema)}},
                                                  {{"role", "user"}, {"content", std::string(user)}}});
        body["model"] = model_;
        // With the flag set, the schema itself goes into response_format as a strict one.
        // Otherwise the format asks just for some JSON object, and the schema reaches the model
        // through the system message.
        if (json_schema_output_)
            body["response_format"] = {{"type", "json_schema"},
                                       {"json_schema", {{"name", std::string(tool_name)}, {"strict", true}, {"schema", schema}}}};
        else
            body["response_format"] = {{"type", "json_object"}};

        // Captures body by reference and leaves it unchanged, so it may run more than once but
        // must not outlive this call. A body that cannot be written as JSON comes back as an error
        // string.
        auto build = [&]() -> std::expected<providers_http::Request, std::string> {
            auto text = write_json(body);
            if (!text) return std::unexpected(text.error());
            providers_http::Request r{"POST", providers_http::join_url(base_url_, "chat/completions"), {{"Content-Type", "application/json"}},
                                      std::move(*text)};
            // Without a key the header is left out altogether, not sent with an empty token.
            if (api_key_) r.headers.push_back({"Authorization", "Bearer " + *api_key_, true});
            return r;
        };
        return exchange(tool_name, client_, build, read_openai_reply);
    }

private:
    std::string base_url_;
    std::string model_;
    std::optional<std::string> api_key_;
    providers_http::HttpClient client_;
    bool json_schema_output_;
};

}  // namespace

std::unique_ptr<ChatBackend> make_openai_backend(std::string base_url, std::string model, std::optional<std::string> api_key,
                                                 bool json_schema_output, providers_http::StopToken stop) {
    return std::make_unique<OpenAiCompatibleBackend>(std::move(base_url), std::move(model), std::move(api_key), json_schema_output,
                                                     std::move(stop));
}

}  // namespace summarize::chat::detail
