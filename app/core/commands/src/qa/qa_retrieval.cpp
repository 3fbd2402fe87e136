// Retrieval: every session's index brought up to date and scored against the question, one session
// at a time, keeping only the best passages.
#include "qa_retrieval.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <optional>
#include <span>

#include "app_core/model_places.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "app_core/sessions/session_texts.hpp"
#include "embeddings/session_index.hpp"
#include "logging/log.hpp"
#include "qa_ranking.hpp"
#include "records/list_walks.hpp"
#include "records/manifest_store.hpp"

namespace app_core::commands::qa {
namespace {

namespace fs = std::filesystem;

// A model that is not there is the user's to install: say so without the file's path. A model that is
// there and fails keeps the runtime's words.
AppError embedder_unavailable(const embeddings::EmbedError& e) {
    if (e.kind == embeddings::EmbedError::Kind::ModelDirMissing) return AppError::config(std::string(SEARCH_MODEL_MISSING));
    return AppError::config(fmt::format("embedding model not available: {}", e.message()));
}
using embeddings::LoadedIndex;

// A session that took part: where it lives and the id its index records.
struct TakingPart {
    fs::path folder;
    std::string session_id;
};

float score(std::span<const float> question, std::span<const float> passage) {
    if (question.size() != passage.size() || question.empty()) return 0;
    float sum = 0;
    for (std::size_t i = 0; i < question.size(); ++i) sum += question[i] * passage[i];
    return sum;
}

std::string describe(const embeddings::RebuildError& e) {
    using Step = embeddings::RebuildError::Step;
    return (e.step == Step::Size ? "" : e.step == Step::Embed ? "encode_batch: " : "write index: ") + e.message();
}

// The index that takes part for the session's present text: the stored one when current, else the
// one a rebuild leaves on disk. None when indexing fails (logged), when the text gives no passage
// (an older index no longer matches the text and would cite words the user removed), or when the
// index cannot be read back whole.
// `before_rebuild` runs when the stored index will not do.
std::optional<LoadedIndex> current_index(const fs::path& folder, std::string_view text, const embeddings::Embedder& embedder,
                                         const std::function<void()>& before_rebuild) {
    if (auto stored = embeddings::load_session_index(folder); stored && *stored && embeddings::index_is_current(**stored, text))
        return std::move(**stored);
    before_rebuild();
    auto rebuilt = embeddings::rebuild_session_index(folder, text, embedder);
    if (!rebuilt) {
        logging::warn(QA_LOG_TARGET, "qa: indexing {} failed: {}", folder.string(), describe(rebuilt.error()));
        return std::nullopt;
    }
    if (rebuilt->chunks == 0) return std::nullopt;
    auto back = embeddings::load_session_index(folder);
    // A pair torn by a rebuild racing this read holds vectors of another text.
    if (!back || !*back || (*back)->vector_count() != (*back)->index.chunks.size()) return std::nullopt;
    return std::move(**back);
}

// The citations of the kept hits, through the records walk. Only the sessions cited are described,
// each from its manifest, and each holds only its cited passages at their positions.
std::vector<Citation> citations_of(std::vector<std::pair<RankedHit, records::IndexedChunk>> kept, std::span<const TakingPart> parts) {
    std::vector<records::IndexedSession> sessions;
    std::map<std::size_t, std::size_t> position;  // session that took part -> its place in `sessions`
    std::vector<records::RetrievalHit> hits;
    for (auto& [hit, chunk] : kept) {
        auto [at, added] = position.try_emplace(hit.session, sessions.size());
        if (added) {
            const auto& part = parts[hit.session];
            auto& session = sessions.emplace_back();
            session.session_id = part.session_id;
            if (auto manifest = records::load_manifest(part.folder)) {
                session.title = manifest->title;
                session.created_at_unix_seconds = manifest->created_at_unix_seconds;
            }
        }
        auto& chunks = sessions[at->second].chunks;
        if (chunks.size() <= hit.chunk) chunks.resize(hit.chunk + 1);
        chunks[hit.chunk] = std::move(chunk);
        hits.push_back({at->second, hit.chunk, hit.score});
    }
    std::vector<Citation> out;
    records::RetrievedChunksWalk walk{hits, sessions};
    while (auto e = records::retrieved_chunks_next(walk))
        out.push_back({std::move(e->session_id), std::move(e->title), e->created_at_unix_seconds, e->chunk_index, e->start_ms,
                       std::move(e->text), e->score});
    return out;
}

}  // namespace

std::expected<RetrievalResult, AppError> retrieve_with(const state::AppState& app, const embeddings::Embedder& embedder,
                                                       std::string_view question, std::uint32_t top_k, const IndexProgress& progress) {
    auto dirs = sessions::list_session_dirs(app.profile_dir() / "sessions");
    if (!dirs) return std::unexpected(AppError::io(dirs.error().message()));

    RetrievalResult result;
    std::vector<TakingPart> parts;
    // Embedded once the first session takes part. When that fails, the walk still brings every
    // index up to date, as it would have before the question was embedded, and then fails.
    std::optional<std::expected<embeddings::Vector, embeddings::EmbedError>> query;
    TopHits<records::IndexedChunk> best(top_k);
    const auto total = static_cast<std::uint32_t>(dirs->size());
    std::uint32_t walked = 0;
    bool indexing = false;
    for (const auto& folder : *dirs) {
        const std::uint32_t done = walked++;
        const auto text = sessions::read_session_texts(folder, sessions::SessionTextMode::TranscriptOrNotes);
        if (!text) continue;
        auto index = current_index(folder, *text, embedder, [&] {
            indexing = true;
            if (progress) progress(done, total);
        });
        if (!index) continue;
        result.total_chunks += static_cast<std::uint32_t>(index->index.chunks.size());
        if (index->index.chunks.empty()) continue;
        ++result.indexed_sessions;
        if (!query) query = embeddings::embed_query(embedder, question);
        if (!*query) continue;
        const std::size_t session = parts.size();
        parts.push_back({folder, index->index.session_id});
        for (std::size_t i = 0; i < index->vector_count() && i < index->index.chunks.size(); ++i) {
            const RankedHit hit{session, i, score(**query, index->vector(i))};
            if (!best.wants(hit)) continue;
            auto& chunk = index->index.chunks[i];
            best.add(hit, records::IndexedChunk{std::move(chunk.text), chunk.start_ms});
        }
    }
    if (indexing && progress) progress(total, total);
    if (query && !*query) return std::unexpected(AppError::config(fmt::format("embed query: {}", query->error().message())));
    result.citations = citations_of(std::move(best).take_sorted(), parts);
    return result;
}

std::expected<RetrievalResult, AppError> retrieve_excerpts(const state::AppState& app, std::string_view question, std::uint32_t top_k,
                                                           const IndexProgress& progress) {
    auto embedder = embeddings::load_embedder_at(models::embeddings_dir(app.profile_dir()));
    if (!embedder) return std::unexpected(embedder_unavailable(embedder.error()));
    return retrieve_with(app, *embedder, question, top_k, progress);
}

}  // namespace app_core::commands::qa
