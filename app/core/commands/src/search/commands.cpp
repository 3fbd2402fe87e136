// The library search and question answering as named handlers of the command surface. Both run as
// spawned commands, so their bodies are already on the blocking pool and block it, not the runtime.
#include "app_core/commands/search/commands.hpp"

#include <fmt/format.h>

#include <exception>

#include "app_core/commands/llm_stream/page_channel.hpp"
#include "app_core/commands/search/library_search.hpp"
#include "app_core/commands/qa/qa.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::search {
namespace {

Answer search_sessions(Context& ctx, const nlohmann::json& args) {
    auto req = required_arg<SearchRequest>("search_sessions", args, "req");
    if (!req) return std::unexpected(req.error());
    std::expected<std::vector<SearchHit>, error::AppError> hits;
    try {
        hits = search_library(ctx.app, *req);
    } catch (const std::exception& e) {
        return error_answer(error::AppError::config(fmt::format("search task failed: {}", e.what())));
    }
    if (!hits) return error_answer(hits.error());
    return Value(JsonText{write_hits(*hits)});
}

Answer qa_ask_stream(Context& ctx, const nlohmann::json& args) {
    auto req = required_arg<qa::QaAskRequest>("qa_ask_stream", args, "req");
    if (!req) return std::unexpected(req.error());
    if (auto present = find_arg("qa_ask_stream", args, "onToken"); !present) return std::unexpected(present.error());
    auto channel = llm_stream::channel_arg("qa_ask_stream", args);
    if (!channel) return std::unexpected(channel.error());
    if (!*channel) return arg_error("qa_ask_stream", "onToken", "expected a channel id, a whole number");
    // Refused before the channel opens, so a blank question leaves the page no frame at all.
    if (text::trim_white_space(req->query).empty()) return error_answer(error::AppError::config("query is empty"));
    std::expected<qa::QaAnswer, error::AppError> answer;
    {
        // Closed (its end frame sent) when this block ends, before the command answers.
        llm_stream::PageChannel page(**channel, ctx.to_caller);
        const std::uint64_t id = **channel;
        answer = qa::ask_stream(ctx.app, ctx.vault, *req, page, [&ctx, id](std::uint32_t done, std::uint32_t total) {
            (void)ctx.bus.emit(QA_INDEXING_EVENT, fmt::format(R"({{"channel":{},"done":{},"total":{}}})", id, done, total));
        });
    }
    if (!answer) return error_answer(answer.error());
    return Value(nlohmann::ordered_json::parse(qa::write_qa_answer(*answer)));
}

}  // namespace

std::vector<Command> search_commands() {
    std::vector<Command> t;
    t.push_back({"search_sessions", search_sessions});
    t.push_back({"qa_ask_stream", qa_ask_stream});
    return t;
}

}  // namespace app_core::commands::search
