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

Reply<std::vector<SearchHit>> search_sessions(Context& ctx, const ReqArgs<SearchRequest>& args) {
    try {
        return search_library(ctx.app, args.req);
    } catch (const std::exception& e) {
        return std::unexpected(error::AppError::config(fmt::format("search task failed: {}", e.what())));
    }
}

struct AskArgs {
    qa::QaAskRequest req;
    llm_stream::ChannelId on_token;
    static constexpr auto arg_fields = std::make_tuple(jsonrec::field("req", &AskArgs::req), jsonrec::field("onToken", &AskArgs::on_token));
};

Reply<qa::QaAnswer> qa_ask_stream(Context& ctx, const AskArgs& args) {
    const qa::QaAskRequest& req = args.req;
    // Refused before the channel opens, so a blank question leaves the page no frame at all.
    if (text::trim_white_space(req.query).empty()) return std::unexpected(error::AppError::config("query is empty"));
    std::expected<qa::QaAnswer, error::AppError> answer;
    {
        // Closed (its end frame sent) when this block ends, before the command answers.
        llm_stream::PageChannel page(args.on_token.id, ctx.to_caller);
        const std::uint64_t id = args.on_token.id;
        answer = qa::ask_stream(ctx.app, ctx.vault, req, page, [&ctx, id](std::uint32_t done, std::uint32_t total) {
            (void)ctx.bus.emit(QA_INDEXING_EVENT, fmt::format(R"({{"channel":{},"done":{},"total":{}}})", id, done, total));
        });
    }
    return answer;
}

}  // namespace

std::vector<Command> search_commands() {
    std::vector<Command> t;
    t.push_back({"search_sessions", with_args<ReqArgs<SearchRequest>>(search_sessions)});
    t.push_back({"qa_ask_stream", with_args<AskArgs>(qa_ask_stream)});
    return t;
}

}  // namespace app_core::commands::search
