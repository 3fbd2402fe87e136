#pragma once
// The library's word search: words and quoted phrases matched case-insensitively as plain substrings
// over each meeting's title, transcript, summary, notes, action items, attendees and tag names,
// narrowed by tag, contact and date filters. Every search reads the session
// folders' files for every session that may match, and a session's texts live only while that
// session is searched. What tells which sessions may match is kept between searches and across
// restarts: each session's filter fields and a gram filter of its texts, rebuilt for any session
// whose files' stamps changed.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "jsonrec/codec.hpp"
#include "records/search_request.hpp"

namespace app_core::commands::search {

using records::SearchRequest;

struct SearchMatch {
    std::string source;  // "title", "transcript", "summary", "notes", "action", "attendee" or "tag"
    std::string snippet;
    bool operator==(const SearchMatch&) const = default;
};

struct SearchHit {
    std::string session_id;  // the folder's name
    std::optional<std::string> title;
    std::int64_t created_at_unix_seconds = 0;
    std::vector<std::string> tag_ids;
    std::optional<std::string> snippet;  // none when the query has no terms
    std::string match_source;            // "metadata" when the query has no terms
    std::vector<SearchMatch> matches;    // at most four, in field order
    bool operator==(const SearchHit&) const = default;
};

// Where a term was first found in a field: a byte offset of the field's lower-cased text (see
// text::lower_each_char) and the term's length in characters.
struct TermMatch {
    std::size_t position = 0;
    std::size_t term_chars = 0;
};

// Every matching session of the profile, newest first (equal times keep the folder order). The only
// error is load_contacts' own, when `contact_ids` is given and contacts.json cannot be read or parsed.
std::expected<std::vector<SearchHit>, error::AppError> search_library(const state::AppState& app, const SearchRequest& request);

// The file in the profile that keeps what the search knows of each session across restarts.
inline constexpr std::string_view SEARCH_CACHE_FILE = "search.cache";
// Forgets what is held in memory, as a restart does; the next search loads the file again.
void forget_search_index();
// Brings what is kept in line with the profile's sessions ahead of the first search (the file loaded,
// the folders checked and watched, changed sessions read again), which a start does in the background.
void warm_search_index(const std::filesystem::path& profile);

// The same answer read from every session's files, trusting nothing kept.
std::expected<std::vector<SearchHit>, error::AppError> search_library_fresh(const state::AppState& app, const SearchRequest& request);

// The query's words and quoted phrases, lower-cased, in query order. An unclosed quote makes the rest
// one phrase; a quote inside a word splits it; blank terms are dropped.
std::vector<std::string> query_terms(std::string_view query);

// Up to 60 characters either side of the match, cut from the original text, line breaks turned into
// spaces, trimmed, with "…" where text was left out.
std::string snippet(std::string_view text, const TermMatch& match);

// The string elements of an array joined by line feeds (others skipped); empty for anything else.
std::string json_string_list(const nlohmann::json* value);


// The hits as the command answers them, compact JSON written straight from the records: keys in
// declared order, `snippet` null without terms.
std::string write_hits(const std::vector<SearchHit>& hits);

}  // namespace app_core::commands::search

template <>
struct jsonrec::Record<app_core::commands::search::SearchMatch> {
    using T = app_core::commands::search::SearchMatch;
    static constexpr std::string_view name = "struct SearchMatch";
    static constexpr auto fields = std::make_tuple(field("source", &T::source), field("snippet", &T::snippet));
};

template <>
struct jsonrec::Record<app_core::commands::search::SearchHit> {
    using T = app_core::commands::search::SearchHit;
    static constexpr std::string_view name = "struct SearchHit";
    static constexpr auto fields =
        std::make_tuple(field("session_id", &T::session_id), field("title", &T::title),
                        field("created_at_unix_seconds", &T::created_at_unix_seconds), field("tag_ids", &T::tag_ids),
                        field("snippet", &T::snippet), field("match_source", &T::match_source), field("matches", &T::matches));
};
