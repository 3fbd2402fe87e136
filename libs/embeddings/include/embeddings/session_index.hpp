#pragma once
// The search index of one session folder: chunks.json (the passages cut from the session's text,
// and what the index was made from) and embeddings.bin (one 384-value vector per passage). The
// index is derived data, rebuilt whenever it is not current for the session's present text.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embeddings/embedder.hpp"
#include "embeddings/error.hpp"
#include "jsonrec/codec.hpp"

namespace embeddings {

inline constexpr std::uint32_t INDEX_SCHEMA_VERSION = 2;
inline constexpr std::string_view INDEX_MODEL_ID = "bge-small-en-v1.5";
inline constexpr std::size_t EMBED_BATCH = 16;  // texts per model run when an index is built
// What an index is built from at most: the text (a week of meetings' transcripts is a few MiB) and its
// passages (one vector of 1.5 KiB each). A rebuild holds the text, its passages and their vectors at
// once, so these bound its memory whatever a folder holds (15 MB of transcript peak near 240 MB).
inline constexpr std::size_t MAX_INDEXED_TEXT_BYTES = 16 * 1024 * 1024;
inline constexpr std::size_t MAX_INDEXED_CHUNKS = 32 * 1024;
// A chunks.json past this is taken for no index (and rebuilt) instead of being read.
inline constexpr std::uint64_t MAX_CHUNKS_JSON_BYTES = 4 * MAX_INDEXED_TEXT_BYTES;
// "WHAT is N MiB, over the 16 MiB an index is built from": why a text of BYTES is not indexed.
std::string text_over_bound(std::string_view what, std::uint64_t bytes);

struct Chunk {
    std::string text;                     // the passage as embedded and shown
    std::optional<std::uint32_t> start_ms;  // from the paragraph's leading [H:M:S] stamp

    bool operator==(const Chunk&) const = default;
};

struct SessionIndex {
    std::uint32_t schema_version = INDEX_SCHEMA_VERSION;
    std::string session_id;
    std::string model_id{INDEX_MODEL_ID};
    std::int64_t generated_at_unix_seconds = 0;
    std::string transcript_hash;
    std::vector<Chunk> chunks;
    // The hash of the vectors embeddings.bin was written with: the two files are one index only
    // while it matches, so a crash between their writes leaves an index that is rebuilt. Absent in
    // indexes written before it, which are rebuilt too.
    std::optional<std::string> vectors_hash;

    bool operator==(const SessionIndex&) const = default;
};

// Leaves new elements uninitialised: the loader reads vectors straight over them.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using VectorValues = std::vector<float, UninitializedAllocator<float>>;

struct LoadedIndex {
    SessionIndex index;
    VectorValues values;  // the vectors one after another, 384 values each, as the file holds them

    std::size_t vector_count() const { return values.size() / EMBED_DIM; }
    std::span<const float> vector(std::size_t i) const { return std::span(values).subspan(i * EMBED_DIM, EMBED_DIM); }
};

// Paragraphs (split at "\n\n") of at least 12 letters or digits that are not headings; longer than
// 300 words, overlapping windows of 300 words every 250. Cannot fail.
std::vector<Chunk> chunk_transcript(std::string_view text);
// "fnv64:<16 hex digits>:<byte length>" over the text's bytes exactly as given.
std::string transcript_hash(std::string_view text);
// "fnv64w:<16 hex digits>:<byte length>": FNV-1a over the vectors' bytes as embeddings.bin holds
// them, taken as little-endian 64-bit words.
std::string vectors_hash(std::span<const float> values);

// Writes chunks.json (with the vectors' hash), then embeddings.bin, each atomically. Vectors of another width than 384 are
// refused before anything is written, since no loader could read such a file back.
std::expected<void, EmbedError> save_session_index(const std::filesystem::path& folder, const SessionIndex& index,
                                                   const std::vector<Vector>& vectors);
// None when either file is missing. Lengths are checked before anything is allocated for vectors.
std::expected<std::optional<LoadedIndex>, EmbedError> load_session_index(const std::filesystem::path& folder);
// Both files load, their hash is that of `text`, they hold a passage, the version and model are
// this build's, there is one vector per passage and the vectors are those chunks.json was written
// with (a pair torn by a failed second write, or a crash between the writes, is not).
bool index_is_current(const std::filesystem::path& folder, std::string_view text);
// The same rule over an index already loaded.
bool index_is_current(const LoadedIndex& loaded, std::string_view text);

struct Rebuild {
    bool rebuilt = false;
    std::size_t chunks = 0;  // passages of the index now on disk for this text (0: none written)
};
// Which step of a rebuild failed: the text or its passages past the bounds above, embedding a batch
// of passages, or writing the two files.
struct RebuildError {
    enum class Step { Size, Embed, Write };
    Step step = Step::Embed;
    EmbedError error;
    std::string message() const { return error.message(); }
};
// Cuts the text, embeds the passages in batches of 16 and saves, unless the index is current
// already; a text or its passages past the bounds above are refused before anything is embedded. Rebuilds of one folder in this process take turns, from the check to the second write.
// A raised `stop` ends it between two batches with nothing written (answered as not rebuilt).
std::expected<Rebuild, RebuildError> rebuild_session_index(const std::filesystem::path& folder, std::string_view text,
                                                         const Embedder& embedder, const std::atomic<bool>* stop = nullptr);

}  // namespace embeddings

template <>
struct jsonrec::Record<embeddings::Chunk> {
    using T = embeddings::Chunk;
    static constexpr std::string_view name = "struct Chunk";
    static constexpr auto fields = std::make_tuple(field("text", &T::text), field("start_ms", &T::start_ms));
};

template <>
struct jsonrec::Record<embeddings::SessionIndex> {
    using T = embeddings::SessionIndex;
    static constexpr std::string_view name = "struct SessionIndex";
    static constexpr auto fields =
        std::make_tuple(field("schema_version", &T::schema_version), field("session_id", &T::session_id),
                        field("model_id", &T::model_id), field("generated_at_unix_seconds", &T::generated_at_unix_seconds),
                        field("transcript_hash", &T::transcript_hash), field("chunks", &T::chunks),
                        field("vectors_hash", &T::vectors_hash));
};
