#pragma once
// Built-in base URLs of the provider kinds and the normalisation of a configured base URL.
#include <string>
#include <string_view>

namespace providers_http {

// The domain whose presence in a base URL marks OpenAI's own API.
inline constexpr std::string_view OPENAI_API_HOST = "api.openai.com";

// groq, openai, anthropic, lm_studio, ollama (exact ids); the empty text for any other id.
std::string default_base_url(std::string_view provider_id);
// Drops trailing "/"; for ollama and lm_studio also makes sure the URL carries a "/v1" segment.
std::string normalize_base_url(std::string_view provider_id, std::string_view base_url);
// The base URL without trailing "/", then "/" and the path.
std::string join_url(std::string_view base_url, std::string_view path);

}  // namespace providers_http
