// The current-index rule, and rebuilding an index that is not current.
#include <fmt/format.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "embeddings/session_index.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/utf8.hpp"

namespace embeddings {
namespace {

namespace fs = std::filesystem;

// One lock per session folder: two rebuilds of one folder would write the same temporary files and
// could leave one's chunks.json beside the other's embeddings.bin. Entries live while a rebuild holds them.
std::shared_ptr<std::mutex> folder_lock(const fs::path& folder) {
    // Guards the map alone and is released on return, so rebuilds of different folders wait for
    // each other only while they look up their locks.
    static std::mutex guard;
    // Weak pointers let a mutex go once the last rebuild using it lets go; the map by itself keeps
    // none alive.
    static std::map<fs::path, std::weak_ptr<std::mutex>> locks;
    std::error_code ec;
    // The key is made absolute and lexically normal so that two spellings of one folder, such as
    // "s/a" and "s/./a", share a lock.
    auto key = fs::absolute(folder, ec).lexically_normal();
    if (ec) key = folder.lexically_normal();
    std::lock_guard held(guard);
    // Dropping expired entries on each call keeps the map from growing with every folder ever
    // rebuilt.
    std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = locks[key];
    auto lock = slot.lock();
    // A slot just made by operator[] holds an empty weak pointer, so a new folder arrives here
    // with a null lock.
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        slot = lock;
    }
    return lock;
}

// An empty optional, meaning nothing was loaded, counts as not current.
bool is_current(const std::optional<LoadedIndex>& loaded, std::string_view text) { return loaded && index_is_current(*loaded, text); }

// A system clock set before 1970 gives 0 rather than a negative time.
std::int64_t unix_seconds_now() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

}  // namespace

// The size is shown to a tenth and the bound in whole MiB: 10485760 bytes reads as "10.0 MiB".
std::string text_over_bound(std::string_view what, std::uint64_t bytes) {
    return fmt::format("{} is {:.1f} MiB, over the {} MiB an index is built from", what, static_cast<double>(bytes) / (1024.0 * 1024.0),
                       MAX_INDEXED_TEXT_BYTES >> 20);
}

// Every condition must hold, and an index without chunks is not current. The vectors are hashed
// last, so that work is done only when the text, schema, model and vector count already agree.
bool index_is_current(const LoadedIndex& loaded, std::string_view text) {
    const auto& index = loaded.index;
    return index.transcript_hash == transcript_hash(text) && !index.chunks.empty() &&
           index.schema_version == INDEX_SCHEMA_VERSION && index.model_id == INDEX_MODEL_ID &&
           loaded.vector_count() == index.chunks.size() && index.vectors_hash == vectors_hash(loaded.values);
}

// A failed load is reported as not current, so the caller can't tell it from a stale or absent
// index.
bool index_is_current(const fs::path& folder, std::string_view text) {
    auto loaded = load_session_index(folder);
    return loaded && is_current(*loaded, text);
}

// Embeds the chunks of the text batch by batch and saves the result only when all of them
// succeeded, so a refusal, an embedding error or a stop leaves the folder's files as they were. An
// empty default Rebuild comes back when there is nothing to index or the stop flag was set.
std::expected<Rebuild, RebuildError> rebuild_session_index(const fs::path& folder, std::string_view text, const Embedder& embedder,
                                                         const std::atomic<bool>* stop) {
    const auto too_large = [](std::string what) { return std::unexpected(RebuildError{RebuildError::Step::Size, EmbedError::decode(std::move(what))}); };
    // Checked before the lock is taken and before the text is hashed or cut, so an oversized text
    // costs nothing.
    if (text.size() > MAX_INDEXED_TEXT_BYTES)
        return too_large(text_over_bound("the text", text.size()));
    const auto lock = folder_lock(folder);
    std::lock_guard held(*lock);
    // Checked again under the lock: a caller that waited for another rebuild of the same folder
    // finds its result here and doesn't embed the text twice. A load error falls through to a
    // rebuild.
    if (auto loaded = load_session_index(folder); loaded && is_current(*loaded, text))
        return Rebuild{false, (*loaded)->index.chunks.size()};

    SessionIndex index;
    index.chunks = chunk_transcript(text);
    if (index.chunks.empty()) return Rebuild{};
    if (index.chunks.size() > MAX_INDEXED_CHUNKS)
        return too_large(fmt::format("the text makes {} passages, over the {} an index is built from", index.chunks.size(), MAX_INDEXED_CHUNKS));
    std::vector<Vector> vectors;
    vectors.reserve(index.chunks.size());
    // Were EMBED_BATCH 32, 70 chunks would go as 0 to 31, 32 to 63 and 64 to 69. Vectors are
    // appended in chunk order, so vector i belongs to chunk i.
    for (std::size_t first = 0; first < index.chunks.size(); first += EMBED_BATCH) {
        // Polled once per batch, so a stop waits for the batch in progress. With a null pointer
        // the rebuild can't be stopped.
        if (stop && stop->load()) return Rebuild{};
        // The views point into index.chunks, which must not change while a batch is in use.
        std::vector<std::string_view> batch;
        for (std::size_t i = first; i < std::min(first + EMBED_BATCH, index.chunks.size()); ++i) batch.push_back(index.chunks[i].text);
        auto embedded = embed_texts(embedder, batch);
        if (!embedded) return std::unexpected(RebuildError{RebuildError::Step::Embed, embedded.error()});
        for (auto& v : *embedded) vectors.push_back(std::move(v));
    }
    const auto name = folder.filename().string();
    // A folder name that is not valid UTF-8 is left out of the index instead of being stored
    // damaged.
    index.session_id = text::valid_utf8(name) ? name : std::string();
    index.generated_at_unix_seconds = unix_seconds_now();
    index.transcript_hash = transcript_hash(text);
    // Saving happens with the folder's lock still held, which is what keeps two rebuilds from
    // mixing their files.
    if (auto saved = save_session_index(folder, index, vectors); !saved)
        return std::unexpected(RebuildError{RebuildError::Step::Write, saved.error()});
    return Rebuild{true, index.chunks.size()};
}

}  // namespace embeddings
