// Provider replies: the OpenAI-compatible content reader, the Anthropic tool_use reader and the
// model list reader, over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "providers_http/models.hpp"
#include "summarize/chat.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)summarize::chat::read_openai_reply(body);
    (void)summarize::chat::read_anthropic_reply(body);
    (void)providers_http::read_model_list(body);
    return 0;
}
