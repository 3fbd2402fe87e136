#pragma once
// Summary clients: a chat backend with the provider's name, its model and the instruction its
// family needs when a reply did not fit the schema. Built for one feature call and dropped after.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/summary.hpp"
#include "summarize/chat.hpp"
#include "summarize/inputs.hpp"

namespace summarize::chat {

class StructuredChat {
public:
    virtual ~StructuredChat() = default;
    virtual std::string provider_name() const = 0;
    virtual std::string model() const = 0;
    // Runs the structured summary request with this client's backend, names and instruction.
    virtual std::expected<records::SessionSummary, ChatError> summarize(const SummaryInputs& inputs,
                                                                        std::uint64_t generated_at_unix_seconds) const = 0;
};

// Any backend of the OpenAI-compatible family or the gateway, under the provider's name.
class ProviderChat final : public StructuredChat {
public:
    ProviderChat(std::string model, std::unique_ptr<ChatBackend> backend, std::string provider_name);
    std::string provider_name() const override { return provider_name_; }
    std::string model() const override { return model_; }
    std::expected<records::SessionSummary, ChatError> summarize(const SummaryInputs& inputs, std::uint64_t generated_at_unix_seconds) const override;

private:
    std::string model_;
    std::unique_ptr<ChatBackend> backend_;
    std::string provider_name_;
};

// Anthropic messages with a forced tool; its provider name is always "anthropic".
class AnthropicChat final : public StructuredChat {
public:
    AnthropicChat(std::unique_ptr<ChatBackend> backend, std::string model);
    std::string provider_name() const override { return "anthropic"; }
    std::string model() const override { return model_; }
    std::expected<records::SessionSummary, ChatError> summarize(const SummaryInputs& inputs, std::uint64_t generated_at_unix_seconds) const override;

private:
    std::unique_ptr<ChatBackend> backend_;
    std::string model_;
};

// A `ProviderChat` around a new OpenAI-compatible backend; LM Studio gets the schema as response format.
std::unique_ptr<ProviderChat> new_openai_client(std::string provider_name, std::string base_url, std::optional<std::string> api_key,
                                                std::string model, providers_http::StopToken stop = {});
std::unique_ptr<AnthropicChat> new_anthropic_client(std::string api_key, std::string base_url, std::string model,
                                                    providers_http::StopToken stop = {});

}  // namespace summarize::chat
