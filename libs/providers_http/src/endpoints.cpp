/*
 * Builds provider URLs by plain string work: nothing here checks that a base is a well-formed URL.
 */
#include "providers_http/endpoints.hpp"

namespace providers_http {

std::string default_base_url(std::string_view id) {
    if (id == "groq") return "https://api.groq.com/openai/v1";
    if (id == "openai") return "https://api.openai.com/v1";
    if (id == "anthropic") return "https://api.anthropic.com/v1";
    if (id == "lm_studio") return "http://127.0.0.1:1234/v1";
    if (id == "ollama") return "http://127.0.0.1:11434/v1";
    // An id not listed above gives an empty string rather than an error.
    return {};
}

namespace {
std::string_view trim_slashes(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return url;
}
}  // namespace

std::string normalize_base_url(std::string_view id, std::string_view base) {
    std::string out(trim_slashes(base));
    if (id != "ollama" && id != "lm_studio") return out;
    // A base ending in `/v1/` has already lost its slash here, so it matches the first test and
    // gains no second `/v1`.
    if (out.ends_with("/v1") || out.find("/v1/") != std::string::npos) return out;
    return out + "/v1";
}

std::string join_url(std::string_view base, std::string_view path) {
    std::string out(trim_slashes(base));
    out += '/';
    out += path;
    return out;
}

}  // namespace providers_http
