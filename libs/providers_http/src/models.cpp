/*
 * Asks a provider for its model ids and checks that a local server offers the chat endpoint. Both
 * calls build a Request from the provider id, base URL and optional key, send it through a
 * short-lived HttpClient with its own time limit, and turn transport failures into
 * ProviderHttpError. They share the rule that an empty key or base URL counts as not given.
 */
#include "providers_http/models.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "jsonrec/jsonrec.hpp"
#include "providers_http/endpoints.hpp"
#include "providers_http/http.hpp"

namespace providers_http {
namespace {

constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";
// The OpenAI-compatible server base of LM Studio, named in the probe's hint.
constexpr std::string_view LM_STUDIO_EXAMPLE_BASE = "http://127.0.0.1:1234/v1";
// Asks for a single token and names no model; the probe looks only at the status of the answer.
constexpr std::string_view PROBE_BODY = R"({"messages":[{"role":"user","content":"ping"}],"max_tokens":1})";

// Treating an empty key as none keeps a bare "Bearer " header from being sent.
bool has_key(const std::optional<std::string>& key) { return key && !key->empty(); }

std::string base_or_default(std::string_view id, const std::optional<std::string>& base) {
    return base && !base->empty() ? *base : default_base_url(id);
}

}  // namespace

std::expected<ModelList, std::string> read_model_list(std::string_view body) { return jsonrec::read_bytes<ModelList>(body); }

std::expected<std::vector<std::string>, ProviderHttpError> list_models(std::string_view id, const std::optional<std::string>& key,
                                                                       const std::optional<std::string>& base_url, StopToken stop) {
    const std::string base = base_or_default(id, base_url);
    // Checked before the URL is built, because "/models" on its own has no host to send to.
    if (base.empty()) return std::unexpected(ProviderHttpError::message(fmt::format("no default base URL for provider {}; supply one", id)));

    Request request{"GET", normalize_base_url(id, base) + "/models", {}, {}};
    if (id == "anthropic") {
        request.headers.push_back({"anthropic-version", std::string(ANTHROPIC_VERSION)});
        // The trailing true marks the header sensitive: HttpClient then refuses plain HTTP except
        // to loopback and masks the key in replies.
        if (has_key(key)) request.headers.push_back({"x-api-key", *key, true});
    } else if (has_key(key)) {
        request.headers.push_back({"Authorization", "Bearer " + *key, true});
    }
    const HttpClient client({LISTING_LIMIT, std::move(stop)});
    auto response = client.send(request);
    if (!response) return std::unexpected(ProviderHttpError::http(response.error().message));
    // Redirects that HttpClient did not follow end up here too, as status errors.
    if (response->status < 200 || response->status > 299)
        return std::unexpected(ProviderHttpError::status_error(response->status, std::move(response->body)));

    auto list = read_model_list(response->body);
    if (!list) return std::unexpected(ProviderHttpError::http(fmt::format("error decoding response body: {}", list.error())));
    std::vector<std::string> ids;
    ids.reserve(list->data.size());
    for (auto& entry : list->data) ids.push_back(std::move(entry.id));
    // std::unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes
    // a, b, b and then a, b.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::expected<void, ProviderHttpError> probe_chat_endpoint(std::string_view id, const std::optional<std::string>& base_url,
                                                           const std::optional<std::string>& key, StopToken stop) {
    // Other providers pass without a request being sent.
    if (id != "ollama" && id != "lm_studio") return {};
    Request request{"POST", normalize_base_url(id, base_or_default(id, base_url)) + "/chat/completions",
                    {{"Content-Type", "application/json"}}, std::string(PROBE_BODY)};
    if (has_key(key)) request.headers.push_back({"Authorization", "Bearer " + *key, true});
    const HttpClient client({PROBE_LIMIT, std::move(stop)});
    auto response = client.send(request);
    if (!response) return std::unexpected(ProviderHttpError::http(response.error().message));
    // Only these two statuses are taken to mean that the path is missing. Another answer, even
    // 400, 401 or 500, passes the probe, while a failure to get an answer at all is an error.
    if (response->status == 404 || response->status == 405)
        return std::unexpected(ProviderHttpError::message(
            fmt::format("this URL has no /chat/completions endpoint (HTTP {}). For LM Studio, use the OpenAI-compatible server base — e.g. "
                        "{} — not the /api/v1 REST API.",
                        response->status, LM_STUDIO_EXAMPLE_BASE)));
    return {};
}

}  // namespace providers_http
