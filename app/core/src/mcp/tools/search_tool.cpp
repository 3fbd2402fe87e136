/*
 * Answers search_meetings: it checks the query, bounds the number of excerpts, and writes what the
 * retrieval returns as text.
 */
#include "search_tool.hpp"

#include <algorithm>

#include "tool_args.hpp"

namespace app_core::mcp::tools {

namespace {

constexpr std::uint64_t DEFAULT_TOP_K = 8;
constexpr std::uint64_t MAX_TOP_K = 25;

}  // namespace

ToolOutcome search_meetings(const ToolContext& context, const nlohmann::json& args) {
    auto query = args::text(args, "query");
    if (!query) return ToolOutcome::failure("missing required argument: query");
    // A missing or unusable top_k gives 8, 100 gives 25 and 0 stays 0. Taking the minimum first
    // means the cast to 32 bits cannot cut a large number.
    const auto top_k = static_cast<std::uint32_t>(std::min(args::count(args, "top_k").value_or(DEFAULT_TOP_K), MAX_TOP_K));
    // A retrieve function set in the context takes the place of the library's own.
    auto result = context.retrieve ? context.retrieve(*context.app, *query, top_k)
                                   : commands::qa::retrieve_excerpts(*context.app, *query, top_k);
    if (!result) return ToolOutcome::failure(result.error().message());
    return ToolOutcome::success(commands::qa::write_retrieval_result(*result));
}

}  // namespace app_core::mcp::tools
