/*
 * Finds the sessions that satisfy a request's date, tag, contact and text conditions, newest
 * first. The usual path lets the kept index rule sessions out, then reads the remaining candidates
 * from disk in parallel; the fresh path reads every listed folder one after another. Both prepare
 * the request once and leave the verdict on a folder to search_folder, so the index only has to
 * avoid ruling out a real hit. When neither terms nor contacts are asked for, the index entries
 * themselves become the answer.
 */
#include "app_core/commands/search/library_search.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include <tbb/parallel_for.h>

#include "app_core/file_cache.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/participants.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "jsonrec/jsonrec.hpp"
#include "jsonrec/utf8.hpp"
#include "jsonrec/writer.hpp"
#include "records/manifest_store.hpp"
#include "search_index.hpp"
#include "session_fields.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::search {
namespace {

namespace fs = std::filesystem;
using detail::FIELD_NAMES;
using detail::FieldTexts;

// Must be at least 1, because search_folder takes the front match of every text hit.
constexpr std::size_t MAX_MATCHES = 4;

// Both bounds are inclusive, and a missing bound sets no limit.
bool in_dates(const SearchRequest& r, std::int64_t created) {
    return !(r.date_from && created < *r.date_from) && !(r.date_to && created > *r.date_to);
}

// An empty `wanted` accepts every session, so an absent filter needs no special case.
template <class Have>
bool has_all(const std::set<std::string>& wanted, const Have& have) {
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& id) { return std::find(have.begin(), have.end(), id) != have.end(); });
}

// The matches of one session, or none when some term occurs in no field. `lowered` holds each
// non-empty field's lower-cased text.
std::optional<std::vector<SearchMatch>> match_fields(const FieldTexts& texts, const std::vector<std::string>& terms) {
    FieldTexts lowered;
    for (std::size_t f = 0; f < texts.size(); ++f)
        if (!texts[f].empty()) lowered[f] = text::lower_each_char(texts[f]);
    // The terms may be spread over fields: "budget anna" matches a session with budget in its
    // notes and Anna among its attendees.
    for (const auto& term : terms) {
        const bool found = std::any_of(lowered.begin(), lowered.end(),
                                       [&](const std::string& l) { return !l.empty() && l.find(term) != std::string::npos; });
        if (!found) return std::nullopt;
    }
    std::vector<SearchMatch> matches;
    // Each field gives at most one match, in field order, so earlier fields win when more than
    // MAX_MATCHES contain a term.
    for (std::size_t f = 0; f < texts.size() && matches.size() < MAX_MATCHES; ++f) {
        if (texts[f].empty()) continue;
        std::optional<TermMatch> first;
        for (const auto& term : terms) {
            const auto at = lowered[f].find(term);
            // The earliest term in the field is kept, and on a tie the one that comes first in the
            // query. For "plan budget" in "budget plan" the positions are 7 and 0, so budget is
            // chosen. The position is a byte offset in the lower-cased text, while the length
            // counts characters.
            if (at != std::string::npos && (!first || at < first->position))
                first = TermMatch{at, text::count_chars(term)};
        }
        if (first) matches.push_back({std::string(FIELD_NAMES[f]), snippet(texts[f], *first)});
    }
    return matches;
}

// What one search asks, prepared once for all sessions.
struct Query {
    // Held by reference, so the request must outlive the query.
    const SearchRequest& request;
    std::vector<std::string> terms;
    std::set<std::string> tag_set, contact_set;
    std::vector<records::Contact> contacts;
    detail::TagNames tag_names;
};

// Contacts are loaded only for a contact filter, and failing to load them fails the whole search.
// Tag names that cannot be read merely leave the map empty.
std::expected<Query, error::AppError> prepare(const fs::path& profile, const SearchRequest& request) {
    Query q{request, query_terms(request.query.value_or("")), {}, {}, {}, {}};
    if (request.tag_ids) q.tag_set.insert(request.tag_ids->begin(), request.tag_ids->end());
    if (request.contact_ids) {
        q.contact_set.insert(request.contact_ids->begin(), request.contact_ids->end());
        auto loaded = file_cache::load_contacts(profile);
        if (!loaded) return std::unexpected(loaded.error());
        q.contacts = std::move(loaded->contacts);
    }
    q.tag_names = detail::read_tag_names(profile);
    return q;
}

// The session as the search answers it, read from its files now; none when it is no hit.
std::optional<SearchHit> search_folder(const Query& q, const fs::path& folder) {
    const auto name = folder.filename().native();
    if (name.empty()) return std::nullopt;
    const auto manifest = records::load_manifest(folder);
    if (!manifest || !in_dates(q.request, manifest->created_at_unix_seconds)) return std::nullopt;
    // The manifest's own conditions come first, so a session they reject costs no reading of its
    // text files.
    if (!has_all(q.tag_set, manifest->tag_ids)) return std::nullopt;
    if (q.request.contact_ids && !has_all(q.contact_set, sessions::session_participants(*manifest, q.contacts))) return std::nullopt;

    SearchHit hit{jsonrec::lossy_utf8(name), manifest->title, manifest->created_at_unix_seconds, manifest->tag_ids, std::nullopt,
                  "metadata", {}};
    if (!q.terms.empty()) {
        // The texts are dropped with this scope: nothing outlives the session being searched.
        auto matches = match_fields(detail::read_fields(folder, *manifest, q.tag_names), q.terms);
        if (!matches) return std::nullopt;
        hit.matches = std::move(*matches);
        // There is a front match here: the term list is not empty and each term was found in some
        // field.
        hit.snippet = hit.matches.front().snippet;
        hit.match_source = hit.matches.front().source;
    }
    return hit;
}

// The lower-cased tag field of each set of tag ids met during one search: sessions share a few sets.
class LoweredTagTexts {
public:
    explicit LoweredTagTexts(const detail::TagNames& names) : names_(names) {}
    const std::string& of(const std::vector<std::string>& tag_ids) {
        std::string key;
        // The zero byte ends each id, so that the sets {"ab", "c"} and {"a", "bc"} get different
        // keys.
        for (const auto& id : tag_ids) key.append(id).push_back('\0');
        auto it = texts_.find(key);
        if (it == texts_.end()) it = texts_.emplace(std::move(key), text::lower_each_char(detail::tag_text(tag_ids, names_))).first;
        // The reference survives later insertions, since unordered_map does not move its elements
        // when it grows.
        return it->second;
    }

private:
    const detail::TagNames& names_;
    std::unordered_map<std::string, std::string> texts_;
};

// False when the kept entry shows the session cannot be a hit; true sends it to search_folder.
bool may_hit(const Query& q, const detail::IndexedSession& s, LoweredTagTexts& tag_texts) {
    // The contact filter is not judged here, as the kept entry holds no participants;
    // search_folder applies it.
    if (!s.readable || !in_dates(q.request, s.created_at_unix_seconds) || !has_all(q.tag_set, s.tag_ids)) return false;
    for (const auto& term : q.terms)
        if (!s.texts.may_contain(term) && tag_texts.of(s.tag_ids).find(term) == std::string::npos) return false;
    return true;
}

// Stable, so sessions created in the same second keep the order in which they were added.
void sort_hits(std::vector<SearchHit>& hits) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const SearchHit& a, const SearchHit& b) { return a.created_at_unix_seconds > b.created_at_unix_seconds; });
}

}  // namespace

std::expected<std::vector<SearchHit>, error::AppError> search_library(const state::AppState& app, const SearchRequest& request) {
    auto q = prepare(app.profile_dir(), request);
    if (!q) return std::unexpected(q.error());
    std::vector<SearchHit> hits;
    std::vector<std::string> candidates;
    LoweredTagTexts tag_texts(q->tag_names);
    detail::for_each_indexed(app.profile_dir(), [&](const std::string& name, const detail::IndexedSession& s) {
        if (name.empty() || !may_hit(*q, s, tag_texts)) return;
        // This depends on the request alone, so a search fills either `hits` or `candidates`
        // during the visit, never both.
        if (q->terms.empty() && !request.contact_ids) {
            // Nothing to read: the kept fields are the answer.
            hits.push_back({jsonrec::lossy_utf8(name), s.title, s.created_at_unix_seconds, s.tag_ids, std::nullopt, "metadata", {}});
            return;
        }
        // Only the name is kept, so the folder is read after the visit, when the index is no
        // longer locked.
        candidates.push_back(name);
    });
    // The sessions the kept entries could not rule out are read afresh, spread over the processors:
    // in a large library the rare word's sessions are most of a search's time.
    const fs::path sessions = app.profile_dir() / "sessions";
    // One slot per candidate lets the parallel tasks write without a lock and keeps the listing's
    // order; a candidate that proves to be no hit leaves its slot empty.
    std::vector<std::optional<SearchHit>> found(candidates.size());
    tbb::parallel_for(std::size_t{0}, candidates.size(), [&](std::size_t i) { found[i] = search_folder(*q, sessions / candidates[i]); });
    for (auto& hit : found)
        if (hit) hits.push_back(std::move(*hit));
    sort_hits(hits);
    return hits;
}

// Uses no index, so its cost grows with all the text in the library. A listing that cannot be read
// gives an empty result, not an error.
std::expected<std::vector<SearchHit>, error::AppError> search_library_fresh(const state::AppState& app, const SearchRequest& request) {
    auto q = prepare(app.profile_dir(), request);
    if (!q) return std::unexpected(q.error());
    const auto listed = sessions::list_session_dirs(app.profile_dir() / "sessions");
    std::vector<SearchHit> hits;
    if (listed)
        for (const auto& folder : *listed)
            if (auto hit = search_folder(*q, folder)) hits.push_back(std::move(*hit));
    sort_hits(hits);
    return hits;
}

std::string write_hits(const std::vector<SearchHit>& hits) { return jsonrec::write_compact(hits).value(); }

}  // namespace app_core::commands::search
