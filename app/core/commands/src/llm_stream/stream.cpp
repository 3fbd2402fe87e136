/*
 * Runs one chat exchange over HTTP, either streamed token by token to a channel or returned as a
 * whole. stream_chat and complete_chat both call exchange, which builds the request, sends it and
 * sorts the reply by its content type: event streams go through StreamParser, anything else is
 * collected and parsed as one JSON document. If the server refuses the temperature setting, the
 * request is built and sent once more without it.
 */
#include "app_core/commands/llm_stream/stream.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "app_core/commands/llm_stream/stream_parser.hpp"
#include "providers_http/endpoints.hpp"
#include "providers_http/error.hpp"
#include "summarize/chat.hpp"
#include "summarize/http.hpp"

namespace app_core::commands::llm_stream {
namespace {

using nlohmann::json;
using records::ProviderKind;

// Anthropic is not in this group, so exchange turns it down before sending anything.
bool openai_compatible(ProviderKind kind) {
    return kind == ProviderKind::groq || kind == ProviderKind::openai || kind == ProviderKind::lm_studio || kind == ProviderKind::ollama;
}

// A content type that is visible ASCII (and tabs) and names the event-stream type.
bool is_event_stream(const providers_http::Response& response) {
    const auto type = response.header("content-type");
    if (!type) return false;
    // One byte outside the range rejects the whole header, and the body is then read as plain
    // JSON. A value with parameters, such as "text/event-stream; charset=utf-8", passes.
    for (char c : *type) {
        const auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return false;
    }
    return type->find("text/event-stream") != std::string::npos;
}

json request_body(std::string_view system, const std::vector<PromptMessage>& messages, const ResolvedTextProvider& provider,
                  std::uint32_t max_tokens, bool with_temperature, bool stream) {
    const bool openai_like = openai_compatible(provider.kind);
    json body;
    // The name of the limit field depends on the address and not just the kind: an openai provider
    // pointed at another host gets max_tokens, as do the local servers and the gateway.
    if (openai_like && provider.base_url.find(providers_http::OPENAI_API_HOST) != std::string::npos)
        body["max_completion_tokens"] = max_tokens;
    else
        body["max_tokens"] = max_tokens;
    body["messages"] = llm::build_messages(system, messages, true);
    // The gateway body carries no model name.
    if (openai_like) body["model"] = provider.model;
    body["stream"] = stream;
    if (with_temperature) body["temperature"] = FIRST_PASS_TEMPERATURE;
    return body;
}

// Text that isn't valid UTF-8 is treated differently on the two paths: the gateway body is dumped
// strictly and gives a config error, while for the other servers the bad bytes are replaced and
// the request is still sent.
std::expected<providers_http::Request, AppError> build_request(const ResolvedTextProvider& provider, const json& body) {
    if (provider.kind == ProviderKind::tamsu_gateway) {
        std::string bytes;
        try {
            bytes = body.dump();
        } catch (const json::exception& e) {
            return std::unexpected(AppError::config(fmt::format("gateway body: {}", e.what())));
        }
        // As the gateway backend sends its requests: its path, the feature in the task header, its key.
        const auto& gateway = *provider.resolved.gateway;
        return providers_http::Request{"POST",
                                       providers_http::join_url(gateway.credentials->base_url, summarize::chat::GATEWAY_PATH),
                                       {{"Content-Type", "application/json"},
                                        {"X-Tamsu-Task", gateway.label},
                                        {"Authorization", "Bearer " + gateway.credentials->api_key, true}},
                                       std::move(bytes)};
    }
    providers_http::Request request{"POST",
                                    providers_http::join_url(provider.base_url, "chat/completions"),
                                    {{"Content-Type", "application/json"}},
                                    body.dump(-1, ' ', false, json::error_handler_t::replace)};
    // Without a key the header is left out, not sent empty, so local servers that need no key
    // work.
    if (provider.api_key) request.headers.push_back({"Authorization", "Bearer " + *provider.api_key, true});
    return request;
}

// Looks for both words in the body, so a 400 about some other setting, or another complaint about
// the temperature, doesn't cause a second request.
bool temperature_refused(const summarize::error::RequestFailure& failure) {
    return failure.kind == summarize::error::RequestFailure::Kind::Status && failure.status == 400 &&
           failure.body.find("temperature") != std::string::npos && failure.body.find("unsupported_value") != std::string::npos;
}

}  // namespace

// The result includes the quotes and escapes, so it can be placed in a larger JSON text as it is:
// a"b becomes "a\"b". Invalid UTF-8 is replaced, because the strict dump would throw.
std::string json_string(std::string_view text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); }

providers_http::HttpClient build_http_client(providers_http::StopToken stop) {
    return providers_http::HttpClient({providers_http::STREAM_LIMIT, std::move(stop)});
}

namespace {

// One chat exchange with an OpenAI-compatible server or the gateway. With `stream`, each token goes
// to `channel` as it arrives; a plain JSON reply is one token either way.
std::expected<std::string, AppError> exchange(std::string_view system, const std::vector<PromptMessage>& messages, std::string_view label,
                                              const ResolvedTextProvider& provider, TokenChannel* channel, std::uint32_t max_tokens,
                                              providers_http::StopToken stop, bool stream) {
    const bool gateway = provider.kind == ProviderKind::tamsu_gateway;
    // Both checks come before the request is built, so an unsupported or unconfigured provider
    // costs no network call.
    if (!gateway && !openai_compatible(provider.kind))
        return std::unexpected(AppError::config(fmt::format("{} does not support streaming", llm::kind_id(provider.kind))));
    if (gateway && (!provider.resolved.gateway || !provider.resolved.gateway->credentials))
        return std::unexpected(AppError::config(std::string(llm::GATEWAY_NOT_SET_UP)));

    const auto client = build_http_client(std::move(stop));
    // Runs at most twice: the only continue below requires pass 1, and each other path returns.
    for (int pass = 1;; ++pass) {
        auto request = build_request(provider, request_body(system, messages, provider, max_tokens, pass == 1, stream));
        if (!request) return std::unexpected(request.error());

        // This state is made anew for each pass, so nothing from a refused first request ends up
        // in the second answer.
        bool head_seen = false;
        bool streaming = false;
        StreamParser parser(providers_http::secrets_of(*request));
        std::string answer;
        std::string plain;
        std::optional<AppError> stream_error;
        std::size_t read = 0;
        // The first handler sees the reply's head and picks the mode for the body; the second gets
        // the body in chunks and returns false to stop reading. Both write to the locals above by
        // reference.
        const providers_http::StreamHandlers handlers{
            [&](const providers_http::Response& head) {
                head_seen = true;
                streaming = is_event_stream(head);
            },
            [&](std::string_view chunk) {
                // The total is checked before the chunk is stored or parsed, so the chunk that
                // crosses the limit is dropped. It counts raw bytes in both modes, including event
                // framing that never reaches the answer.
                read += chunk.size();
                if (read > providers_http::MAX_REPLY_BYTES) {
                    stream_error = AppError::provider(fmt::format("stream read: {}", providers_http::REPLY_TOO_LARGE));
                    return false;
                }
                if (!streaming) {
                    plain.append(chunk);
                    return true;
                }
                return parser.feed(chunk, [&](const StreamEvent& event) {
                    switch (event.kind) {
                        case StreamEvent::Kind::Token:
                            // The result of send is ignored on purpose: when the page has closed
                            // its channel, the answer is still collected and returned in full.
                            if (channel != nullptr) (void)channel->send(json_string(event.text));
                            answer += event.text;
                            return true;
                        // Stops the read without setting stream_error, so the text gathered so far
                        // is returned as a success.
                        case StreamEvent::Kind::Done: return false;
                        case StreamEvent::Kind::Error:
                            stream_error = AppError::provider(providers_http::truncate_body(event.text));
                            return false;
                        case StreamEvent::Kind::Skip: break;
                    }
                    return true;
                });
            }};
        // The callback returns a copy, so request stays intact for the secrets lookup further
        // down.
        auto response = summarize::http::send_with_retry(label, client, [&] { return *request; }, &handlers);
        if (!response) {
            const auto& failure = response.error();
            // Once the head has arrived, tokens may already have gone to the channel, so this must
            // come before the temperature check: a second pass could send the start of the answer
            // twice.
            if (head_seen) return std::unexpected(AppError::provider(fmt::format("stream read: {}", failure.error)));
            if (pass == 1 && temperature_refused(failure)) continue;
            return std::unexpected(llm::provider_failure_text(gateway, label, failure));
        }
        // A handler that stopped the read leaves its reason here, so it has to be checked even
        // though a response came back. Text collected before the error is not returned, though its
        // tokens may already have been sent.
        if (stream_error) return std::unexpected(*stream_error);
        // If the head handler was never called, the mode is taken from the finished response
        // instead.
        if (!head_seen) streaming = is_event_stream(*response);
        if (streaming) return answer;

        // A server that ignored the stream flag: its whole reply is one token.
        json reply;
        try {
            // Keys are masked before parsing, so a server that repeats one can't get it into the
            // answer or the decode error. This empties plain.
            reply = json::parse(providers_http::mask_secrets(std::move(plain), providers_http::secrets_of(*request)));
        } catch (const json::exception& e) {
            return std::unexpected(AppError::config(fmt::format("chat decode: {}", e.what())));
        }
        std::string text = llm::parse_chat_reply(reply);
        // The NO_ANSWER text of an unusable reply also goes out as a token, so the channel and the
        // caller get the same text.
        if (channel != nullptr) (void)channel->send(json_string(text));
        return text;
    }
}

}  // namespace

// Does not close the channel; sending the end mark is left to the caller.
std::expected<std::string, AppError> stream_chat(std::string_view system, const std::vector<PromptMessage>& messages, std::string_view label,
                                                 const ResolvedTextProvider& provider, TokenChannel& channel, std::uint32_t max_tokens,
                                                 providers_http::StopToken stop) {
    return exchange(system, messages, label, provider, &channel, max_tokens, std::move(stop), true);
}

// With no channel the text is only returned, and the server is asked not to stream. A server that
// streams anyway is still read correctly, since the mode follows the reply.
std::expected<std::string, AppError> complete_chat(std::string_view system, const std::vector<PromptMessage>& messages, std::string_view label,
                                                   const ResolvedTextProvider& provider, std::uint32_t max_tokens, providers_http::StopToken stop) {
    return exchange(system, messages, label, provider, nullptr, max_tokens, std::move(stop), false);
}

}  // namespace app_core::commands::llm_stream
