#pragma once
// What the provider-client tests share: the environment variable each kind's key may come from, and a
// loopback provider that gives one structured answer on every family's chat path.
#include <nlohmann/json.hpp>

#include "records/settings_enums.hpp"
#include "testing/fake_provider.hpp"

namespace app_core_test {

// OPENAI_API_KEY stands for every OpenAI-compatible kind, so the tests can show that the local kinds ignore it.
inline const char* variable_of(records::ProviderKind kind) {
    switch (kind) {
        case records::ProviderKind::groq: return "GROQ_API_KEY";
        case records::ProviderKind::anthropic: return "ANTHROPIC_API_KEY";
        default: return "OPENAI_API_KEY";
    }
}

// The OpenAI-compatible, Anthropic and gateway chat paths all answer `answer`.
inline void serve_all(testing_support::FakeProvider& fake, const nlohmann::json& answer) {
    fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply(answer.dump())});
    fake.on("POST", "/v1/messages", {testing_support::anthropic_tool_reply(answer)});
    fake.on("POST", "/api/gateway/v1/chat/completions", {testing_support::openai_chat_reply(answer.dump())});
}

}  // namespace app_core_test
