/*
 * Pull-style walks over folders, JSON Lines, transcripts, search hits and tags. Each call moves
 * the caller's walk or listing forward and returns the next item that qualifies, passing over the
 * rest; an empty result means the walk is finished. Position lives in the walk object, so a fresh
 * pass needs a fresh walk. The folder walks share next_entry, and the span walks share take_front,
 * which shrinks the span as it goes.
 */
#include "records/list_walks.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "jsonrec/jsonrec.hpp"
#include "records/term_list.hpp"
#include "text/utf8.hpp"
#include "unicode_text.hpp"

namespace records {
namespace {

namespace fs = std::filesystem;

// Empty text does not count as digits, so a bare sign or an empty file stem is refused by
// parse_number.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits after at most one sign; leading zeros allowed; out of range fails.
template <class I>
std::optional<I> parse_number(std::string_view s) {
    bool negative = false;
    // A minus is taken off only for signed types; for unsigned ones it stays and fails the digit
    // test.
    if (!s.empty() && (s.front() == '+' || (std::is_signed_v<I> && s.front() == '-'))) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (!all_digits(s)) return std::nullopt;
    // std::from_chars accepts a leading minus but no plus, so only the minus is put back: "+007"
    // is parsed as "007" and gives 7.
    std::string text = negative ? "-" + std::string(s) : std::string(s);
    I value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The last part of a path as text; none when it is not valid UTF-8.
std::optional<std::string> file_name_text(const fs::path& p) {
    fs::path name = p.filename();
    if (name.empty()) name = p.parent_path().filename();  // "a/b/" names b
    const std::string& s = name.native();
    if (s.empty() || s == "." || s == ".." || !text::valid_utf8(s)) return std::nullopt;
    return s;
}

// Takes the span by reference and shortens it, so the caller's walk advances even when the item is
// then rejected. The item is copied, which leaves the underlying array untouched.
template <class T>
std::optional<T> take_front(std::span<const T>& items) {
    if (items.empty()) return std::nullopt;
    T front = items.front();
    items = items.subspan(1);
    return front;
}

}  // namespace

// ---- folder listings -------------------------------------------------------------------------------

std::expected<DirListing, std::error_code> DirListing::open(const fs::path& folder) {
    std::error_code ec;
    DirListing listing;
    listing.it_ = fs::directory_iterator(folder, ec);
    if (ec) return std::unexpected(ec);
    return listing;
}

std::optional<fs::directory_entry> DirListing::next_entry() {
    if (ended_ || it_ == fs::directory_iterator()) {
        ended_ = true;
        return std::nullopt;
    }
    // Copied before the increment moves the iterator, so this entry is still returned when reading
    // the one after it fails.
    fs::directory_entry entry = *it_;
    std::error_code ec;
    it_.increment(ec);
    if (ec) ended_ = true;  // the listing cannot go past a failed read
    return entry;
}

std::optional<fs::directory_entry> dir_entries_next(DirListing& listing) { return listing.next_entry(); }

std::optional<fs::path> dir_entries_filtered_next(std::expected<DirListing, std::error_code>& opened) {
    // A folder that could not be opened yields no folders, the same result as an empty one.
    if (!opened) return std::nullopt;
    while (auto entry = dir_entries_next(*opened)) {
        std::error_code ec;
        auto status = fs::status(entry->path(), ec);  // follows links: a link to a folder counts
        if (!ec && fs::is_directory(status)) return entry->path();
    }
    return std::nullopt;
}

// Returns stems of names ending in exactly ".css": "a.b.css" gives "a.b", while "a.CSS" is passed
// over.
std::optional<std::string> list_dir_names(DirListing& listing) {
    while (auto entry = dir_entries_next(listing)) {
        auto name = file_name_text(entry->path());
        if (!name) continue;
        size_t dot = name->rfind('.');
        if (dot == std::string::npos || dot == 0) continue;  // ".css" has no extension
        if (std::string_view(*name).substr(dot + 1) != "css") continue;
        return name->substr(0, dot);
    }
    return std::nullopt;
}

std::optional<uint32_t> dir_walk_step(DirListing& listing) {
    constexpr std::string_view suffix = ".jsonl";
    while (auto entry = dir_entries_next(listing)) {
        auto name = file_name_text(entry->path());
        if (!name || !name->ends_with(suffix)) continue;
        // "12.jsonl" gives 12; "-1.jsonl" and "4294967296.jsonl" do not fit uint32_t and are
        // passed over.
        if (auto n = parse_number<uint32_t>(std::string_view(*name).substr(0, name->size() - suffix.size()))) return n;
    }
    return std::nullopt;
}

// ---- session folders -------------------------------------------------------------------------------

std::optional<NumberedSessionDir> numbered_session_dirs_next(SessionDirsWalk& walk) {
    constexpr std::string_view prefix = "tamsu-";
    while (auto path = take_front(walk.paths)) {
        auto name = file_name_text(*path);
        if (!name || name->starts_with("tamsu-import-") || !name->starts_with(prefix)) continue;
        // "tamsu-17" gives 17; a name whose remainder is not a number is passed over.
        if (auto n = parse_number<int64_t>(std::string_view(*name).substr(prefix.size())))
            return NumberedSessionDir{*n, std::move(*path)};
    }
    return std::nullopt;
}

// ---- JSON Lines cut --------------------------------------------------------------------------------

namespace {

// Unreadable lines, non-objects and a start_ms that is missing, negative or fractional all answer
// false, so they fall on the early side of the cut.
bool starts_at_or_after(std::string_view line, uint64_t cut_ms) {
    auto value = jsonrec::read_bytes<nlohmann::ordered_json>(line);
    if (!value || !value->is_object()) return false;
    auto it = value->find("start_ms");
    return it != value->end() && it->is_number_unsigned() && it->get<uint64_t>() >= cut_ms;
}

}  // namespace

// The returned line is a view into the walk's text, so that text must outlive it.
std::optional<std::string_view> scan_jsonl_start_ms(JsonlCutWalk& walk) {
    while (!walk.text.empty()) {
        size_t end = walk.text.find('\n');
        std::string_view line = walk.text.substr(0, end);
        // The walk moves on before the line is judged, so a skipped line cannot be met again.
        walk.text = end == std::string_view::npos ? std::string_view{} : walk.text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        // With a cut of 5000, a line starting at 5000 is returned when after is true and one at
        // 4999 when it is false, so the two settings split the non-blank lines without overlap.
        if (unicode::is_blank(line) || starts_at_or_after(line, walk.cut_ms) != walk.after) continue;
        return line;
    }
    return std::nullopt;
}

// ---- transcript polish batches ---------------------------------------------------------------------

std::optional<PolishBatch> polish_batch_next(PolishWalk& walk) {
    if (!walk.transcript) return std::nullopt;
    const auto& chunks = walk.transcript->chunks;
    while (walk.next_chunk < chunks.size()) {
        // Advanced before the chunk is examined, so chunks without segments are not revisited.
        // With 2, 0 and 1 segments in three chunks, the batches carry positions 0 and 2.
        size_t position = walk.next_chunk++;
        PolishBatch batch;
        batch.chunk_position = position;
        const auto& tracks = chunks[position].tracks;
        for (size_t t = 0; t < tracks.size(); ++t) {
            std::string speaker = tracks[t].track == TrackKind::system ? "Them" : "Me";
            for (size_t s = 0; s < tracks[t].segments.size(); ++s) {
                // Pushed in step with lines: entry i gives the track and segment that line i came
                // from, which lets a changed line be put back.
                batch.positions.emplace_back(t, s);
                batch.lines.push_back({speaker, tracks[t].segments[s].text});
            }
        }
        if (!batch.lines.empty()) return batch;
    }
    return std::nullopt;
}

std::vector<PolishBatch> collect_mapped_records(const SessionTranscript& transcript) {
    std::vector<PolishBatch> batches;
    // The walk holds a pointer to the transcript, while the batches own copies of the text.
    PolishWalk walk{&transcript};
    while (auto batch = polish_batch_next(walk)) batches.push_back(std::move(*batch));
    return batches;
}

// ---- retrieval excerpts ----------------------------------------------------------------------------

std::optional<Excerpt> retrieved_chunks_next(RetrievedChunksWalk& walk) {
    while (auto hit = take_front(walk.hits)) {
        // Hits refer to sessions and chunks by index, so both are checked before use; a hit
        // outside either range is dropped and the next one tried.
        if (hit->session >= walk.sessions.size()) continue;
        const IndexedSession& session = walk.sessions[hit->session];
        if (hit->chunk >= session.chunks.size()) continue;
        const IndexedChunk& chunk = session.chunks[hit->chunk];
        return Excerpt{session.created_at_unix_seconds, session.session_id, session.title, chunk.text,
                       chunk.start_ms, static_cast<uint32_t>(hit->chunk), hit->score};
    }
    return std::nullopt;
}

// ---- tag directives and names ----------------------------------------------------------------------

std::optional<TagDirective> select_by_id_cloned(TagSelectionWalk& walk) {
    while (auto id = take_front(walk.ids)) {
        // Results follow the order of the ids, not of the tags, and an id listed twice is returned
        // twice.
        auto tag = std::find_if(walk.tags.begin(), walk.tags.end(), [&](const Tag& t) { return t.id == *id; });
        if (tag == walk.tags.end()) continue;
        TagDirective out{tag->name, tag->prompt_md.value_or(""), {}};
        if (tag->vocab_md) {
            for (const auto& term : parse_term_list(*tag->vocab_md)) {
                // The separator goes in only once there is text, so the terms "a" and "b" become
                // "a, b".
                if (!out.vocabulary.empty()) out.vocabulary += ", ";
                out.vocabulary += term;
            }
        }
        // A tag with neither a prompt nor any terms adds nothing, so the walk goes on to the next
        // id.
        if (out.directive.empty() && out.vocabulary.empty()) continue;
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> hash_set_filter_next(TagNameWalk& walk) {
    while (auto id = take_front(walk.ids)) {
        // Without a name map the ids are still used up, and the walk ends with no result.
        if (!walk.names) continue;
        if (auto it = walk.names->find(*id); it != walk.names->end()) return it->second;
    }
    return std::nullopt;
}

}  // namespace records
