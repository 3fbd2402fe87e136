#pragma once
// The chapterer: one structured call turns a meeting's Markdown transcript (each speaker turn opened
// by a "[HH:MM:SS]" stamp) into titled, timed chapters. Only chapters that start on a stamp the
// transcript really holds are kept, in time order, one per stamp. Holds no state, writes nothing.
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/chapters.hpp"
#include "summarize/chat.hpp"

namespace summarize::chapters {

using records::Chapter;

inline constexpr std::string_view CHAPTERS_TOOL = "emit_chapters";
// Twelve lines, no line feed after the last; 1070 bytes.
extern const std::string_view CHAPTERS_SYSTEM_PROMPT;

nlohmann::json chapters_schema();
// The transcript inside a <transcript> fence whose closing tag it cannot write.
std::string build_chapters_user_prompt(std::string_view transcript);

// A JSON array of chapters, each an object {title, start_hms, summary?} or an array
// [title, start_hms] / [title, start_hms, summary]; any bad element fails the whole list with the
// reader's message.
std::expected<std::vector<Chapter>, std::string> read_chapter_list(const nlohmann::json& value);

// A blank transcript answers no chapters without a call. A send error passes through unchanged; a
// tool value that does not read is the `Parse` error "chapters payload: {}".
std::expected<std::vector<Chapter>, chat::ChatError> generate_chapters(const chat::ChatBackend& backend, std::string_view transcript);

}  // namespace summarize::chapters
