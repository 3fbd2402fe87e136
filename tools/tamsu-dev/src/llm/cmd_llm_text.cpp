// `llm stream` and `llm complete`: one text turn ({"system","messages"} on standard input) through
// the configured provider, each token printed as a JSON line as it arrives, then the reply.
// `llm sse`: the stream parser over standard input, fed N bytes at a time, no network.
#include <nlohmann/json.hpp>

#include <charconv>
#include <iostream>

#include "app_core/commands/llm_stream/stream.hpp"
#include "app_core/commands/llm_stream/stream_parser.hpp"
#include "app_core/commands/llm_text/text.hpp"
#include "llm/llm_text_cmd.hpp"
#include "llm/llm_text_cmd.hpp"
#include "shared/vault_access.hpp"
#include "shared/vault_access.hpp"

namespace tamsu_dev {
namespace {

namespace ls = app_core::commands::llm_stream;
namespace lt = app_core::commands::llm_text;
namespace lc = app_core::commands::lifecycle;
using nlohmann::json;

// Takes one positional word and runs either the parser alone, on raw bytes with no profile, or a
// provider turn that needs the profile's vault. In text_call the options are checked first, then
// the vault is opened, then the JSON turn is checked, and only then is a provider resolved and
// called. Lines printed while a stream runs go through print_line, which flushes each one so that
// a reader on a pipe sees it at once. Bad options and failed calls leave through fail with a
// message.
void print_line(const std::string& line) {
    std::cout << line << "\n";
    std::cout.flush();
}

// The token arrives already encoded as JSON, so it is spliced in without more quoting: "hi",
// quotes included, gives {"token":"hi"}.
struct PrintingChannel : ls::TokenChannel {
    bool send(std::string_view json_string) override {
        print_line("{\"token\":" + std::string(json_string) + "}");
        return true;
    }
};

// A missing option gives the fallback with error untouched; a bad value gives nothing and fills
// error. Zero is refused because sse uses the number as its step and would never advance: "--chunk
// 0" ends with "--chunk must be a whole number from 1 to 4294967295".
std::optional<std::uint32_t> number_option(const Args& args, std::string_view name, std::uint32_t fallback, std::string& error) {
    const auto* text = option(args, name);
    if (!text) return fallback;
    std::uint32_t v = 0;
    if (!parse_number(*text, v) || v == 0) {
        error = std::string(name) + " must be a whole number from 1 to 4294967295";
        return std::nullopt;
    }
    return v;
}

// The exit code is 0 even when the stream carried an error event, which shows only as an error
// line in the output.
int sse(const Args& args) {
    std::string error;
    const auto chunk = number_option(args, "--chunk", 1536, error);
    if (!chunk) return fail(error);
    const std::string bytes = read_stdin();
    ls::StreamParser parser;
    auto on_event = [](const ls::StreamEvent& e) {
        using Kind = ls::StreamEvent::Kind;
        // The replace handler matters because a token may hold invalid UTF-8, on which a plain
        // dump throws. The -1 keeps each object on one line.
        const auto dump = [](const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); };
        if (e.kind == Kind::Token) print_line(dump(json{{"token", e.text}}));
        if (e.kind == Kind::Done) print_line(R"({"done":true})");
        if (e.kind == Kind::Error) print_line(dump(json{{"error", e.text}}));
        // As in a chat turn, nothing after the end marker or an error is read.
        return e.kind == Kind::Token;
    };
    // With the default of 1536, an input of 4000 bytes is fed as 1536, 1536 and 928, since substr
    // clips the last piece. Empty input feeds nothing.
    for (std::size_t at = 0; at < bytes.size(); at += *chunk)
        if (!parser.feed(std::string_view(bytes).substr(at, *chunk), on_event)) break;
    return 0;
}

int text_call(const std::string& op, const Args& args) {
    std::string error;
    std::optional<records::ProviderKind> kind;
    if (const auto* id = option(args, "--provider")) {
        if (!(kind = jsonrec::enum_from_name<records::ProviderKind>(*id))) return fail("unknown provider " + *id);
    }
    const auto* label_arg = option(args, "--label");
    const std::string label = label_arg ? *label_arg : "Chat";
    const auto max_tokens = number_option(args, "--max-tokens", 2048, error);
    if (!max_tokens) return fail(error);
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    lc::AppState app(*profile);
    lc::VaultState vault;
    Secrets secrets;
    // open_vault gives a value only when the command has to end, and that value is the exit code.
    if (auto failed = open_vault(app, vault, secrets)) return *failed;

    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object and so gets the same message as a wrong shape. The null defaults do the same for a
    // missing key.
    const auto input = json::parse(secrets.rest(), nullptr, false);
    if (!input.is_object() || !input.value("system", json()).is_string() || !input.value("messages", json()).is_array())
        return fail(R"(standard input must be {"system": text, "messages": [{"role", "content"}]})");
    std::vector<lt::PromptMessage> messages;
    // Each message is checked before the provider is resolved, so a bad last entry means nothing
    // is sent.
    for (const auto& m : input["messages"]) {
        if (!m.is_object() || !m.value("role", json()).is_string() || !m.value("content", json()).is_string())
            return fail(R"(each message must be {"role": text, "content": text})");
        messages.push_back({m["role"].get<std::string>(), m["content"].get<std::string>()});
    }
    const std::string system = input["system"].get<std::string>();

    auto provider = lt::resolve_text_provider(app, vault, kind, "ask");
    if (!provider) return fail(provider.error().message());
    PrintingChannel channel;
    // Only stream_chat is given the channel.
    auto reply = op == "stream" ? ls::stream_chat(system, messages, label, *provider, channel, *max_tokens)
                                : lt::chat_complete(*provider, system, messages, label, *max_tokens);
    if (!reply) return fail(reply.error().message());
    return print(json{{"reply", *reply}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

// The listed options take a value, and naming them keeps that value from counting as a positional:
// "stream --label Notes" still has one.
std::optional<int> llm_text_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--provider", "--label", "--max-tokens", "--chunk"});
    if (pos.size() != 1) return std::nullopt;
    if (pos[0] == "sse") return sse(args);
    if (pos[0] == "stream" || pos[0] == "complete") return text_call(pos[0], args);
    return std::nullopt;
}

}  // namespace tamsu_dev
