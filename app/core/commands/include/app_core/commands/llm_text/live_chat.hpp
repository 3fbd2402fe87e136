#pragma once
// The in-meeting assistant: a session's conversation in call-chat.json, the preparation of one turn
// (system prompt with the session's tag guidance, the transcript attached to the user's message as
// a fenced block), its completion through the provider and its storage. A turn writes nothing until
// the provider has answered; a failed turn leaves call-chat.json as it was.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_core/commands/llm_stream/stream.hpp"
#include "app_core/commands/llm_text/text.hpp"
#include "app_core/commands/common/registry.hpp"
#include "jsonrec/codec.hpp"
#include "records/answers.hpp"
#include "records/chat.hpp"
#include "records/list_walks.hpp"

namespace app_core::commands::llm_text {

// `req` of live_chat_send_stream.
struct LiveChatSendRequest {
    std::string session_id;
    std::string user_text;
    std::optional<std::string> transcript_tail;  // live transcript the chat has not seen yet
    std::optional<std::uint32_t> tail_end_ms;    // where that text ends in the meeting; absent or null: 0
    std::optional<ProviderKind> provider;        // absent or null: the default summary provider
    bool operator==(const LiveChatSendRequest&) const = default;
};

// One prepared turn: where it goes, what is sent, and the conversation with the user's message
// appended in memory only.
struct LiveChatTurn {
    ResolvedTextProvider provider;
    std::string system_prompt;
    records::CallChat chat;
    std::vector<PromptMessage> messages;
};

inline constexpr std::string_view CHAT_LABEL = "Chat";
inline constexpr std::uint32_t CHAT_MAX_TOKENS = 2048;
// The fixed part of the system prompt: seven lines, each ended by a line feed; 874 bytes.
extern const std::string_view LIVE_CHAT_SYSTEM_PROMPT;

// The fixed prompt, then, when any tag contributes, the tag section fenced in <tag_directives>.
std::string build_live_chat_system_prompt(std::span<const records::TagDirective> tags);

// <profile>/sessions/<id>/call-chat.json; Config "invalid session id" for an empty id, one that
// begins with "." or holds a slash or backslash.
std::expected<std::filesystem::path, AppError> chat_path(const state::AppState& app, std::string_view session_id);
// The stored conversation; an empty one when the file does not exist.
std::expected<records::CallChat, AppError> load_live_chat(const state::AppState& app, std::string_view session_id);
// A conversation that is already gone is success.
std::expected<void, AppError> delete_live_chat(const state::AppState& app, std::string_view session_id);

// Reads only: Config "message is empty", VaultLocked, the provider's resolution for "ask", the
// stored conversation's read errors.
std::expected<LiveChatTurn, AppError> live_chat_send(const state::AppState& app, state::VaultState& vault, const LiveChatSendRequest& req);

// Stores one finished turn: under a lock of the session, call-chat.json is read again and this
// turn's user message (the last of `chat`) and the reply are appended to what it holds now, so
// overlapping turns of one session both stay; the cursor takes the largest value and the seeded
// mark stays once set. Written atomically. Gives the reply and the conversation as written.
std::expected<std::pair<std::string, records::CallChat>, AppError> append_chat_message(const state::AppState& app,
                                                                                       const LiveChatSendRequest& req,
                                                                                       const records::CallChat& chat, std::string reply);

// A whole turn: prepare, ask (anthropic in one piece sent once on the channel, every other kind
// streamed onto it), store. No lock is held while the provider answers.
std::expected<records::LiveChatReply, AppError> live_chat_send_stream(const state::AppState& app, state::VaultState& vault,
                                                                      const LiveChatSendRequest& req, llm_stream::TokenChannel& on_token,
                                                                      providers_http::StopToken stop = {});

// The same turn for a caller without a channel: one non-streamed completion of any provider kind.
std::expected<records::LiveChatReply, AppError> live_chat_send_once(const state::AppState& app, state::VaultState& vault,
                                                                    const LiveChatSendRequest& req, providers_http::StopToken stop = {});

// live_chat_send_stream, live_chat_load and live_chat_delete as named commands; `onToken` names the
// caller's channel, and without one the reply comes whole in the answer.
std::vector<Command> live_chat_commands();

}  // namespace app_core::commands::llm_text

template <>
struct jsonrec::Record<app_core::commands::llm_text::LiveChatSendRequest> {
    using T = app_core::commands::llm_text::LiveChatSendRequest;
    static constexpr std::string_view name = "struct LiveChatSendRequest";
    static constexpr auto fields =
        std::make_tuple(field("session_id", &T::session_id), field("user_text", &T::user_text),
                        field("transcript_tail", &T::transcript_tail), field("tail_end_ms", &T::tail_end_ms),
                        field("provider", &T::provider));
};
