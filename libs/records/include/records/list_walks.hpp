#pragma once
// Small walks that other parts of the system drive one step at a time: folder listings with a filter
// on each entry, and walks over lists in memory. Each step returns the next item or none once the
// input is used up (and none from then on). No walk fails: entries that cannot be read or do not
// pass the filter are passed over in silence.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jsonrec/codec.hpp"
#include "records/settings_enums.hpp"
#include "records/tags.hpp"
#include "records/transcript.hpp"

namespace records {

// ---- folder listings -------------------------------------------------------------------------------

// An open listing of one folder, in the order the file system gives.
class DirListing {
public:
    static std::expected<DirListing, std::error_code> open(const std::filesystem::path& folder);
    std::optional<std::filesystem::directory_entry> next_entry();

private:
    std::filesystem::directory_iterator it_;
    bool ended_ = false;
};

// Each entry of the folder that can be read.
std::optional<std::filesystem::directory_entry> dir_entries_next(DirListing& listing);
// The full path of each sub-folder (links followed); a folder that could not be opened yields nothing.
std::optional<std::filesystem::path> dir_entries_filtered_next(std::expected<DirListing, std::error_code>& opened);
// The name without its extension of each entry whose extension is exactly "css".
std::optional<std::string> list_dir_names(DirListing& listing);
// N for each entry named N.jsonl, N an unsigned 32-bit number.
std::optional<uint32_t> dir_walk_step(DirListing& listing);

// ---- session folders -------------------------------------------------------------------------------

struct NumberedSessionDir {
    int64_t number = 0;
    std::filesystem::path path;
    bool operator==(const NumberedSessionDir&) const = default;
};
struct SessionDirsWalk {
    std::span<const std::filesystem::path> paths;
};
// Each folder named "tamsu-" followed by a signed 64-bit number; imported meetings' folders excluded.
std::optional<NumberedSessionDir> numbered_session_dirs_next(SessionDirsWalk& walk);

// ---- JSON Lines cut --------------------------------------------------------------------------------

struct JsonlCutWalk {
    std::string_view text;
    uint64_t cut_ms = 0;
    bool after = false;  // the other side: the lines the cut takes away
};
// The lines that stay when a JSON Lines text is cut at `cut_ms`: every non-blank line except objects
// whose "start_ms" is a non-negative integer at or after the cut; with `after`, exactly those objects.
// Lines come without their line end.
std::optional<std::string_view> scan_jsonl_start_ms(JsonlCutWalk& walk);

// ---- transcript polish batches ---------------------------------------------------------------------

struct PolishLine {
    std::string speaker;  // "Them" for the system track, "Me" otherwise
    std::string text;
    bool operator==(const PolishLine&) const = default;
};
struct PolishBatch {
    std::vector<std::pair<size_t, size_t>> positions;  // (track in chunk, segment in track)
    std::vector<PolishLine> lines;
    size_t chunk_position = 0;
    bool operator==(const PolishBatch&) const = default;
};
struct PolishWalk {
    const SessionTranscript* transcript = nullptr;
    size_t next_chunk = 0;
};
// One batch for each chunk that has segments, in chunk order.
std::optional<PolishBatch> polish_batch_next(PolishWalk& walk);
std::vector<PolishBatch> collect_mapped_records(const SessionTranscript& transcript);

// ---- provider map ----------------------------------------------------------------------------------

template <class Config>
struct ProviderMapWalk {
    std::map<std::string, Config> entries;  // used up by the walk
};
// Each entry whose key names a provider kind exactly, in key order; other entries are dropped.
template <class Config>
std::optional<std::pair<ProviderKind, Config>> map_entries_next(ProviderMapWalk<Config>& walk) {
    while (!walk.entries.empty()) {
        auto node = walk.entries.extract(walk.entries.begin());
        if (auto kind = jsonrec::enum_from_name<ProviderKind>(node.key()))
            return std::pair<ProviderKind, Config>{*kind, std::move(node.mapped())};
    }
    return std::nullopt;
}

// ---- retrieval excerpts ----------------------------------------------------------------------------

struct IndexedChunk {
    std::string text;
    std::optional<uint32_t> start_ms;
};
struct IndexedSession {
    std::optional<int64_t> created_at_unix_seconds;
    std::string session_id;
    std::optional<std::string> title;
    std::vector<IndexedChunk> chunks;
};
struct RetrievalHit {
    size_t session = 0;  // position in the list of indexed sessions
    size_t chunk = 0;    // position in that session's chunk list
    float score = 0;
};
struct Excerpt {
    std::optional<int64_t> created_at_unix_seconds;
    std::string session_id;
    std::optional<std::string> title;
    std::string text;
    std::optional<uint32_t> start_ms;
    uint32_t chunk_index = 0;
    float score = 0;
    bool operator==(const Excerpt&) const = default;
};
struct RetrievedChunksWalk {
    std::span<const RetrievalHit> hits;  // ranked by the caller
    std::span<const IndexedSession> sessions;
};
// One excerpt for each hit that points at an existing chunk.
std::optional<Excerpt> retrieved_chunks_next(RetrievedChunksWalk& walk);

// ---- tag directives and names ----------------------------------------------------------------------

struct TagDirective {
    std::string name;
    std::string directive;   // prompt_md as it stands, when not empty
    std::string vocabulary;  // the terms of vocab_md joined by ", "
    bool operator==(const TagDirective&) const = default;
};
struct TagSelectionWalk {
    std::span<const std::string> ids;
    std::span<const Tag> tags;
};
// For each id, the first tag with that id, when it has a directive or a vocabulary.
std::optional<TagDirective> select_by_id_cloned(TagSelectionWalk& walk);

struct TagNameWalk {
    std::span<const std::string> ids;
    const std::unordered_map<std::string, std::string>* names = nullptr;  // tag id -> tag name
};
// The name of each id found in the table.
std::optional<std::string> hash_set_filter_next(TagNameWalk& walk);

}  // namespace records
