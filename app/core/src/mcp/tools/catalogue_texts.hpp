/*
 * Holds the names and descriptions of the tools as constants shared by the catalogue, which
 * publishes them, and by call_tool, which compares the requested name with them. One constant for
 * both keeps a published name and the name acted on from drifting apart. The descriptions also
 * state the shape and order of the answers, so a change in what a tool returns has to be made here
 * too. Neighbouring literals are joined with nothing between them, which is why pieces end in a
 * space or \n.
 */
#pragma once
// The tool names and the descriptions the assistants read (em dashes U+2014, the arrow U+2192).
#include <string_view>

namespace app_core::mcp::tools::texts {

inline constexpr std::string_view LIST_SESSIONS = "list_sessions";
inline constexpr std::string_view LIST_TAGS = "list_tags";
inline constexpr std::string_view GET_TRANSCRIPT = "get_transcript";
inline constexpr std::string_view GET_SUMMARY = "get_summary";
inline constexpr std::string_view SEARCH_MEETINGS = "search_meetings";
// Published only while the settings allow writes, unlike the five names above.
inline constexpr std::string_view IMPORT_SESSION = "import_session";

// Tells the assistant to call this tool first, since get_transcript and get_summary refuse a call
// without a session_id.
inline constexpr std::string_view LIST_SESSIONS_DESCRIPTION =
    "List recorded meeting sessions, newest first. Start here to get the session_id that the other tools need.\n"
    "Returns a JSON array of objects: {session_id (string \u2014 pass to get_transcript/get_summary), title (string|null), "
    "created_at_unix_seconds, finalized_at_unix_seconds (null if still processing), duration_seconds, tag_ids (string[] \u2014 "
    "resolve names via list_tags), has_transcript, has_summary, has_dedup, interrupted (true if recovered from a crash)}.";

// "Most-used first" is the order list_tags sorts into, and the four keys are the fields of its
// TagRow.
inline constexpr std::string_view LIST_TAGS_DESCRIPTION =
    "List the meeting tags the user has defined, most-used first. Use this to resolve the tag_ids returned by list_sessions "
    "into names, or to pick valid tag_ids for import_session.\n"
    "Returns a JSON array: {id (string \u2014 the tag_id used elsewhere), name, color_hex, use_count}.";

inline constexpr std::string_view GET_TRANSCRIPT_DESCRIPTION =
    "Full finalized transcript of one session, returned as a single markdown string. Speaker-labelled, one turn per line as "
    "'**Speaker:** text'. Use a session_id from list_sessions. Errors if the session has no transcript (still processing, "
    "or wrong id).";

// The error mentioned is the "no summary generated" failure of get_summary; has_summary in the
// list_sessions rows lets the assistant avoid it.
inline constexpr std::string_view GET_SUMMARY_DESCRIPTION =
    "The session's AI summary as a single markdown string (sections: ## TL;DR, ## Action items, ## Decisions). Use a "
    "session_id from list_sessions. Errors if no summary has been generated for it (check has_summary first).";

inline constexpr std::string_view SEARCH_MEETINGS_DESCRIPTION =
    "Semantic search across ALL meeting transcripts at once \u2014 no LLM synthesis; you read the excerpts and reason yourself.\n"
    "Returns JSON: {citations: [{session_id (pass to get_transcript for full context), session_title (string|null), "
    "chunk_index, start_ms (offset into the meeting, may be null), excerpt (the matched text), score (cosine, higher = "
    "closer)}], indexed_sessions, total_chunks}. Citations are sorted best-first.";

// The confirmation is the text "imported session " followed by the id, which import_tool returns
// as plain text and not as JSON.
inline constexpr std::string_view IMPORT_SESSION_DESCRIPTION =
    "Create a new meeting session from text (no audio). Supply any of transcript / summary / notes as markdown; the "
    "session joins the library and the searchable corpus. Always creates a NEW session \u2014 never overwrites or deletes "
    "an existing one. At least one of transcript_md / summary_md / notes_md must be non-empty.\n"
    "Match Tamsu's native format so it renders cleanly: transcript lines as '**Speaker:** text', summary with "
    "'## TL;DR', '## Action items' (markdown list), '## Decisions'. Plain prose also works.\n"
    "Returns a confirmation string containing the new session_id.";

inline constexpr std::string_view SESSION_ID_PROPERTY = "From list_sessions.";

}  // namespace app_core::mcp::tools::texts
