#pragma once
// A provider's model list (GET {base}/models) and the chat-endpoint probe of the local servers.
// Both block their thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"
#include "providers_http/error.hpp"
#include "providers_http/stop_token.hpp"

namespace providers_http {

struct ModelEntry {
    std::string id;
};
struct ModelList {
    std::vector<ModelEntry> data;
};

// Reads a listing answer; the reader's error text on failure.
std::expected<ModelList, std::string> read_model_list(std::string_view body);

// The model ids in ascending byte order, each once.
std::expected<std::vector<std::string>, ProviderHttpError> list_models(std::string_view provider_id, const std::optional<std::string>& key,
                                                                       const std::optional<std::string>& base_url, StopToken stop = {});
// Succeeds at once for kinds other than ollama and lm_studio; fails with a hint when the base URL
// answers 404 or 405 to a chat request.
std::expected<void, ProviderHttpError> probe_chat_endpoint(std::string_view provider_id, const std::optional<std::string>& base_url,
                                                           const std::optional<std::string>& key, StopToken stop = {});

}  // namespace providers_http

template <>
struct jsonrec::Record<providers_http::ModelEntry> {
    using T = providers_http::ModelEntry;
    static constexpr std::string_view name = "struct ModelEntry";
    static constexpr auto fields = std::make_tuple(field("id", &T::id));
};
template <>
struct jsonrec::Record<providers_http::ModelList> {
    using T = providers_http::ModelList;
    static constexpr std::string_view name = "struct ModelList";
    static constexpr auto fields = std::make_tuple(field("data", &T::data).with_default());
};
