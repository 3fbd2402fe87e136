#include "records/answers.hpp"

#include <fmt/format.h>

namespace records {

std::string FinalizeOutcome::serialize() const { return compact_answer(*this); }

McpStatus McpStatus::make(bool enabled, bool running, uint16_t port, std::string token) {
    McpStatus s{enabled, running, port, std::move(token), fmt::format("http://127.0.0.1:{}/mcp", port), {}};
    if (!s.token.empty())
        s.claude_command = fmt::format("claude mcp add --transport http tamsu {} --header \"Authorization: Bearer {}\"",
                                       s.endpoint, s.token);
    return s;
}
std::string McpStatus::serialize() const { return compact_answer(*this); }

std::string RecordingStatus::serialize() const { return compact_answer(*this); }
std::string IntegrationView::serialize() const { return compact_answer(*this); }
std::string LiveChatReply::serialize() const { return compact_answer(*this); }

ChapterExtraction ChapterExtraction::skipped_because(std::string_view reason) {
    return {{}, true, std::string(reason)};
}
std::string ChapterExtraction::serialize() const { return compact_answer(*this); }

}  // namespace records
