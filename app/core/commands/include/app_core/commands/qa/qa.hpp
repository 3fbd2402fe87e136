#pragma once
// Question answering over the library: the best-scoring passages of every session's embedding index
// for a question (each session's index brought up to date first), the user message that fences the
// question and those passages, and the command that sends them to the provider and streams the answer.
// Nothing is kept between calls: the embedder is loaded and dropped per call, indexes are read per call.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/commands/llm_stream/stream.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "jsonrec/codec.hpp"
#include "records/qa_request.hpp"

namespace app_core::commands::qa {

using error::AppError;
using records::QaAskRequest;

// One retrieved passage, shared with the MCP meeting search.
struct Citation {
    std::string session_id;                              // as recorded in the session's index
    std::optional<std::string> session_title;            // none when the manifest cannot be read or has no title
    std::optional<std::int64_t> created_at_unix_seconds;  // none when the manifest cannot be read
    std::uint32_t chunk_index = 0;                       // the passage's position in the index
    std::optional<std::uint32_t> start_ms;
    std::string excerpt;  // the passage's text, whole
    float score = 0;      // cosine of question and passage; NaN from a broken model is written as null
    bool operator==(const Citation&) const = default;
};

struct RetrievalResult {
    std::vector<Citation> citations;     // best first
    std::uint32_t indexed_sessions = 0;  // sessions whose index was read and holds a passage
    std::uint32_t total_chunks = 0;      // their passages together
    bool operator==(const RetrievalResult&) const = default;
};

// The answer of qa_ask_stream.
struct QaAnswer {
    std::string query;  // trimmed
    std::string answer;
    std::vector<Citation> citations;
    std::uint32_t indexed_sessions = 0;
    std::uint32_t total_chunks = 0;
    bool operator==(const QaAnswer&) const = default;
};

// Told while a question has to index sessions first: `done` of the `total` listed sessions walked,
// before each rebuild and once at the end of the walk. Never called when every index is current.
using IndexProgress = std::function<void(std::uint32_t done, std::uint32_t total)>;

inline constexpr std::uint32_t QA_TOP_K = 8;
inline constexpr std::string_view QA_LABEL = "Q&A";
inline constexpr std::uint32_t QA_MAX_TOKENS = 4096;
// The error when no place holds the search model (Config, so the user reads it as it is).
inline constexpr std::string_view SEARCH_MODEL_MISSING =
    "The search model is not installed. Settings → Providers shows where the program looks for it and the command that installs it.";
inline constexpr std::string_view NOTHING_INDEXED_ANSWER = "No transcripts indexed yet. Record + transcribe a meeting first.";
// Eight lines, each ended by a line feed; 1,117 bytes.
extern const std::string_view QA_SYSTEM_PROMPT;

// Every session of the profile in listing order: its text (transcript.md, else notes.md), its index
// rebuilt when not current (a failure logged and the session left out), its passages scored against
// the question. The best `top_k`, by score (NaN last), then session order, then passage order.
// Config "embedding model not available: …" and "embed query: …"; Io when sessions/ cannot be listed.
std::expected<RetrievalResult, AppError> retrieve_excerpts(const state::AppState& app, std::string_view question,
                                                           std::uint32_t top_k, const IndexProgress& progress = {});

// <question>, the trimmed question, </question>, then one <excerpt> block per citation; untrusted
// texts have their "</excerpt>" and "</question>" escaped. Cannot fail.
std::string build_qa_prompt(std::string_view question, std::span<const Citation> citations);

// The command: Config "query is empty", VaultLocked, the provider resolved (before anything is
// indexed), retrieval of 8 passages, then the provider's answer: anthropic in one piece sent once on
// the channel, every other kind streamed onto it. With nothing indexed the fixed answer is sent
// once and no provider is called.
std::expected<QaAnswer, AppError> ask_stream(const state::AppState& app, state::VaultState& vault, const QaAskRequest& req,
                                             llm_stream::TokenChannel& on_token, const IndexProgress& progress = {});

// Compact, keys in declared order.
std::string write_citation(const Citation& citation);
std::string write_qa_answer(const QaAnswer& answer);
// Indented by two spaces: the MCP meeting search's answer.
std::string write_retrieval_result(const RetrievalResult& result);

}  // namespace app_core::commands::qa

template <>
struct jsonrec::Record<app_core::commands::qa::Citation> {
    using T = app_core::commands::qa::Citation;
    static constexpr std::string_view name = "struct Citation";
    static constexpr auto fields =
        std::make_tuple(field("session_id", &T::session_id), field("session_title", &T::session_title),
                        field("created_at_unix_seconds", &T::created_at_unix_seconds), field("chunk_index", &T::chunk_index),
                        field("start_ms", &T::start_ms), field("excerpt", &T::excerpt), field("score", &T::score));
};

template <>
struct jsonrec::Record<app_core::commands::qa::RetrievalResult> {
    using T = app_core::commands::qa::RetrievalResult;
    static constexpr std::string_view name = "struct RetrievalResult";
    static constexpr auto fields = std::make_tuple(field("citations", &T::citations), field("indexed_sessions", &T::indexed_sessions),
                                                   field("total_chunks", &T::total_chunks));
};

template <>
struct jsonrec::Record<app_core::commands::qa::QaAnswer> {
    using T = app_core::commands::qa::QaAnswer;
    static constexpr std::string_view name = "struct QaAnswer";
    static constexpr auto fields =
        std::make_tuple(field("query", &T::query), field("answer", &T::answer), field("citations", &T::citations),
                        field("indexed_sessions", &T::indexed_sessions), field("total_chunks", &T::total_chunks));
};
