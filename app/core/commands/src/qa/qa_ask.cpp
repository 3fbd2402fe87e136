// The question-answering command: the provider resolved first, then retrieval, then the answer
// streamed to the caller's channel; and the JSON writers of its records.
#include "app_core/commands/qa/qa.hpp"
#include "app_core/commands/llm_text/text.hpp"
#include "jsonrec/jsonrec.hpp"
#include "records/answers.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::qa {
std::expected<QaAnswer, AppError> ask_stream(const state::AppState& app, state::VaultState& vault, const QaAskRequest& req,
                                             llm_stream::TokenChannel& on_token, const IndexProgress& progress) {
    const std::string query(text::trim_white_space(req.query));
    if (query.empty()) return std::unexpected(AppError::config("query is empty"));
    if (!vault.is_unlocked()) return std::unexpected(AppError::vault_locked());
    // Resolved before retrieval, so a provider that cannot be used fails the request before any
    // index is rebuilt.
    auto provider = llm_text::resolve_text_provider(app, vault, req.provider, "ask");
    if (!provider) return std::unexpected(provider.error());
    auto retrieved = retrieve_excerpts(app, query, QA_TOP_K, progress);
    if (!retrieved) return std::unexpected(retrieved.error());

    // With no passages to cite, the fixed answer goes to both the channel and the result, and no
    // model is asked.
    if (retrieved->indexed_sessions == 0) {
        (void)on_token.send(llm_stream::json_string(NOTHING_INDEXED_ANSWER));
        return QaAnswer{query, std::string(NOTHING_INDEXED_ANSWER), {}, 0, 0};
    }
    // Built before the citations are moved into the result below, as the prompt is made from them.
    const std::vector<llm_text::PromptMessage> messages{{"user", build_qa_prompt(query, retrieved->citations)}};
    std::expected<std::string, AppError> answer;
    // This provider kind answers in one piece, so the whole text is sent as a single token; the
    // others send theirs as it arrives. A failed send is ignored here, and the caller still gets
    // the full answer as the return value.
    if (provider->kind == records::ProviderKind::anthropic) {
        answer = llm_text::chat_complete(*provider, QA_SYSTEM_PROMPT, messages, QA_LABEL, QA_MAX_TOKENS);
        if (answer) (void)on_token.send(llm_stream::json_string(*answer));
    } else {
        answer = llm_stream::stream_chat(QA_SYSTEM_PROMPT, messages, QA_LABEL, *provider, on_token, QA_MAX_TOKENS);
    }
    if (!answer) return std::unexpected(answer.error());
    return QaAnswer{query, std::move(*answer), std::move(retrieved->citations), retrieved->indexed_sessions, retrieved->total_chunks};
}

std::string write_citation(const Citation& citation) { return records::compact_answer(citation); }

std::string write_qa_answer(const QaAnswer& answer) { return records::compact_answer(answer); }

std::string write_retrieval_result(const RetrievalResult& result) {
    auto text = jsonrec::write_pretty(result);
    // A failed write yields the JSON literal null, so the caller still receives parseable text.
    return text ? std::move(*text) : std::string("null");
}

}  // namespace app_core::commands::qa
