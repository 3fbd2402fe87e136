#pragma once
// Answers whose form belongs to the command surface itself. Stored records that travel inside them
// (a summary, chapters, a call chat) are written compactly by their own codecs.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/jsonrec.hpp"
#include "records/chapters.hpp"
#include "records/chat.hpp"
#include "records/integration.hpp"
#include "records/ipc_requests.hpp"
#include "records/machine_settings.hpp"
#include "records/summary.hpp"

namespace records {

// ---- finalize ----

struct FinalizeCompleted {
    std::optional<SessionSummary> summary;  // the session's summary record, or none
    bool operator==(const FinalizeCompleted&) const = default;
};
struct FinalizeNeedsLabels {
    std::vector<uint32_t> clusters;  // speaker clusters still without a label
    bool operator==(const FinalizeNeedsLabels&) const = default;
};
// {"status":"completed","summary":...} or {"status":"needs_labels","clusters":[...]}.
struct FinalizeOutcome : jsonrec::TaggedVariant<FinalizeCompleted, FinalizeNeedsLabels> {
    using TaggedVariant::TaggedVariant;
    std::string serialize() const;
};

// ---- MCP server ----

struct McpStatus {
    bool enabled = false;
    bool running = false;
    uint16_t port = DEFAULT_MCP_PORT;
    std::string token;  // "" when MCP is off or the vault is locked
    std::string endpoint;
    std::string claude_command;  // "" without a token
    bool operator==(const McpStatus&) const = default;

    // Fills endpoint and claude_command from the port and the token.
    static McpStatus make(bool enabled, bool running, uint16_t port, std::string token);
    std::string serialize() const;
};

// ---- recording ----

enum class RecorderState : uint8_t { idle, recording, paused, stopped };

struct RecordingStatus {
    RecorderState state = RecorderState::idle;
    std::string session_id;    // last component of the session folder; "" when not UTF-8
    std::string session_root;  // the folder's full path, invalid sequences replaced
    int64_t started_at_unix_seconds = 0;
    std::string live_mode_label;
    bool operator==(const RecordingStatus&) const = default;
    std::string serialize() const;
};

// ---- integrations ----

enum class WebhookAuthKind : uint8_t { none, header, bearer };

// A webhook integration as the interface lists it: never its bearer token or header value.
struct IntegrationView {
    std::string id;
    std::string name;
    bool enabled = false;
    std::string kind = "webhook";
    std::optional<std::string> webhook_url;
    WebhookAuthKind auth_kind = WebhookAuthKind::none;
    std::optional<std::string> auth_header_name;  // only with header authentication
    PayloadSelection payloads;
    bool operator==(const IntegrationView&) const = default;

    // The stored integration as listed: the header's name is shown, its value and a bearer token never.
    static IntegrationView of(const Integration& stored);
    std::string serialize() const;
};

// ---- chat and chapters ----

struct LiveChatReply {
    std::string reply;
    CallChat chat;  // the whole call chat after the turn
    bool operator==(const LiveChatReply&) const = default;
    std::string serialize() const;
};

inline constexpr std::string_view CHAPTERS_SKIPPED_EMPTY_TRANSCRIPT = "transcript is empty";
inline constexpr std::string_view CHAPTERS_SKIPPED_NO_PROVIDER = "no AI provider configured";

struct ChapterExtraction {
    std::vector<Chapter> chapters;
    bool skipped = false;
    std::optional<std::string> reason;  // set exactly when skipped
    bool operator==(const ChapterExtraction&) const = default;

    static ChapterExtraction skipped_because(std::string_view reason);
    std::string serialize() const;
};

// Writes an answer (a record, or a list of them as "[a,b]") compactly. Only path members can fail
// to write and answers hold none, so a failure cannot happen; it would show as null.
template <class T>
std::string compact_answer(const T& value) {
    auto text = jsonrec::write_compact(value);
    return text ? std::move(*text) : std::string("null");
}

}  // namespace records

template <>
struct jsonrec::Record<records::FinalizeCompleted> {
    using T = records::FinalizeCompleted;
    static constexpr std::string_view name = "struct variant FinalizeOutcome::Completed";
    static constexpr auto fields = std::make_tuple(field("summary", &T::summary));
};
template <>
struct jsonrec::Record<records::FinalizeNeedsLabels> {
    using T = records::FinalizeNeedsLabels;
    static constexpr std::string_view name = "struct variant FinalizeOutcome::NeedsLabels";
    static constexpr auto fields = std::make_tuple(field("clusters", &T::clusters));
};
template <>
struct jsonrec::Tagged<records::FinalizeOutcome> {
    static constexpr std::string_view name = "FinalizeOutcome";
    static constexpr std::string_view tag_key = "status";
    static constexpr std::array<std::string_view, 2> names{"completed", "needs_labels"};
};

template <>
struct jsonrec::Record<records::McpStatus> {
    using T = records::McpStatus;
    static constexpr std::string_view name = "struct McpStatus";
    static constexpr auto fields =
        std::make_tuple(field("enabled", &T::enabled), field("running", &T::running), field("port", &T::port),
                        field("token", &T::token), field("endpoint", &T::endpoint), field("claude_command", &T::claude_command));
};

template <>
struct jsonrec::UnitEnum<records::RecorderState> {
    static constexpr std::array<std::string_view, 4> names{"idle", "recording", "paused", "stopped"};
};
template <>
struct jsonrec::Record<records::RecordingStatus> {
    using T = records::RecordingStatus;
    static constexpr std::string_view name = "struct RecordingStatus";
    static constexpr auto fields =
        std::make_tuple(field("state", &T::state), field("session_id", &T::session_id), field("session_root", &T::session_root),
                        field("started_at_unix_seconds", &T::started_at_unix_seconds),
                        field("live_mode_label", &T::live_mode_label));
};

template <>
struct jsonrec::UnitEnum<records::WebhookAuthKind> {
    static constexpr std::array<std::string_view, 3> names{"none", "header", "bearer"};
};
template <>
struct jsonrec::Record<records::IntegrationView> {
    using T = records::IntegrationView;
    static constexpr std::string_view name = "struct IntegrationView";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("name", &T::name), field("enabled", &T::enabled), field("kind", &T::kind),
        field("webhook_url", &T::webhook_url), field("auth_kind", &T::auth_kind),
        field("auth_header_name", &T::auth_header_name), field("payloads", &T::payloads));
};

template <>
struct jsonrec::Record<records::LiveChatReply> {
    using T = records::LiveChatReply;
    static constexpr std::string_view name = "struct LiveChatReply";
    static constexpr auto fields = std::make_tuple(field("reply", &T::reply), field("chat", &T::chat));
};

template <>
struct jsonrec::Record<records::ChapterExtraction> {
    using T = records::ChapterExtraction;
    static constexpr std::string_view name = "struct ChapterExtraction";
    static constexpr auto fields =
        std::make_tuple(field("chapters", &T::chapters), field("skipped", &T::skipped), field("reason", &T::reason));
};
