#pragma once
// The streamed chat turn of the text features: one chat completion with streaming on, each piece
// of the answer handed to the caller's token channel as it arrives, the whole answer returned at the
// end. Runs on the caller's thread; the stop token ends it at once, tokens already sent stay sent.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/commands/llm/text_call.hpp"
#include "providers_http/http.hpp"

namespace app_core::commands::llm_stream {

using error::AppError;
using llm::PromptMessage;
using llm::ResolvedTextProvider;

// Where the fragments of an answer go, each as one JSON string ("\"Hel\""). A fragment that cannot
// be delivered is the channel's loss, not a failure of the call.
class TokenChannel {
public:
    virtual ~TokenChannel() = default;
    virtual bool send(std::string_view json_string) = 0;
};

// A piece of answer text as a channel carries it: one JSON string (invalid UTF-8 replaced).
std::string json_string(std::string_view text);

inline constexpr double FIRST_PASS_TEMPERATURE = 0.2;

// A new client for one call: 300 seconds for the whole exchange, body included.
providers_http::HttpClient build_http_client(providers_http::StopToken stop = {});

// The OpenAI-compatible kinds and the gateway; anthropic is refused before any request. A 400
// naming "temperature" and "unsupported_value" is sent once more without the temperature; a server
// that answers plain JSON gives its whole reply as one token. A body past MAX_REPLY_BYTES, or one event
// line past MAX_EVENT_LINE_BYTES, ends the call with a "stream read: …" error; the tokens already sent
// stay sent. An error event's message is cut as truncate_body cuts a body.
std::expected<std::string, AppError> stream_chat(std::string_view system, const std::vector<PromptMessage>& messages, std::string_view label,
                                                 const ResolvedTextProvider& provider, TokenChannel& channel, std::uint32_t max_tokens,
                                                 providers_http::StopToken stop = {});

// The same exchange asked without streaming ("stream": false): the whole reply at once.
std::expected<std::string, AppError> complete_chat(std::string_view system, const std::vector<PromptMessage>& messages, std::string_view label,
                                                   const ResolvedTextProvider& provider, std::uint32_t max_tokens,
                                                   providers_http::StopToken stop = {});

}  // namespace app_core::commands::llm_stream
