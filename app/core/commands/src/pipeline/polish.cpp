/*
 * Sends the text of a de-duplicated transcript through a chat model in batches and writes the
 * cleaned text back. polish_transcript picks a provider, loads transcript.dedup.json, cuts it with
 * polish_batches, runs the batches on a thread pool and merges the replies by stored position. A
 * batch that fails keeps its raw text and is only counted, while a provider, pool or file error
 * fails the whole call. The JSON is replaced first and the markdown is then rendered from the same
 * in-memory transcript.
 */
#include "app_core/commands/pipeline/polish.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "app_core/commands/pipeline/dedup.hpp"
#include "jsonrec/jsonrec.hpp"
#include "app_core/paths.hpp"
#include "app_core/settings.hpp"
#include "logging/log.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "transcript/markdown.hpp"
#include "transcript/text.hpp"

namespace app_core::commands::pipeline {
namespace {

constexpr std::string_view kTarget = "app_core::commands::pipeline";

// Runs every batch on POLISH_WORKERS threads sharing BACKEND; results in batch order.
std::expected<std::vector<std::optional<std::vector<std::string>>>, AppError> run_pool(const Services& services,
                                                                                       summarize::chat::ChatBackend& backend,
                                                                                       const std::vector<PolishBatch>& batches) {
    // Sized up front so that no thread ever grows the vector: each worker assigns only to slots it
    // has claimed, which needs no lock. A slot left at nullopt marks a failed batch.
    std::vector<std::optional<std::vector<std::string>>> results(batches.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    const auto work = [&] {
        pthread_setname_np(pthread_self(), "tamsu-polish");
        // The atomic increment hands each index to exactly one thread, so a slow batch holds up
        // only its own worker. With 3 batches, the claims 0, 1 and 2 do work, and a claim of 3 or
        // more ends that thread's loop.
        for (std::size_t i = next++; i < batches.size(); i = next++) results[i] = polish_batch(services, backend, batches[i]);
    };
    std::optional<AppError> failed;
    try {
        for (std::size_t n = 0; n < POLISH_WORKERS; ++n) workers.emplace_back(work);
    } catch (const std::system_error& e) {
        // The workers already running still finish every batch; the polish then fails as a whole.
        failed = polish_pool_error(e.what());
        // With no thread started there is nothing to join and no batch has run, so the error can
        // be returned at once.
        if (workers.empty()) return std::unexpected(*failed);
    }
    // The join must come before every later return: the workers use results, next and work's
    // captures by reference, and destroying a joinable std::thread terminates the process.
    for (auto& w : workers) w.join();
    if (failed) return std::unexpected(*failed);
    return results;
}

}  // namespace

std::string polish_stats_json(const PolishStats& s) { return jsonrec::write_compact(s).value(); }

// Makes one batch per chunk that has segments, in chunk order. Chunks without segments are
// skipped, so a batch's place in the result can differ from its chunk's: if chunk 1 of 0, 1, 2 is
// empty, two batches come out with chunk_position 0 and 2.
std::vector<PolishBatch> polish_batches(const records::SessionTranscript& transcript) {
    std::vector<PolishBatch> out;
    for (std::size_t c = 0; c < transcript.chunks.size(); ++c) {
        PolishBatch batch;
        batch.chunk_position = c;
        const auto& tracks = transcript.chunks[c].tracks;
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            const std::string label = tracks[t].track == records::TrackKind::system ? "Them" : "Me";
            for (std::size_t s = 0; s < tracks[t].segments.size(); ++s) {
                // indices and items grow in step, so entry i of a reply belongs to the track and
                // segment in indices[i].
                batch.indices.emplace_back(t, s);
                batch.items.push_back({label, tracks[t].segments[s].text});
            }
        }
        if (!batch.items.empty()) out.push_back(std::move(batch));
    }
    return out;
}

std::optional<std::vector<std::string>> polish_batch(const Services& services, summarize::chat::ChatBackend& backend,
                                                     const PolishBatch& batch) {
    auto cleaned = services.polish_segments(backend, batch.items);
    if (!cleaned) {
        logging::warn(kTarget, "polish chunk-pos {}: {}", batch.chunk_position, cleaned.error());
        return std::nullopt;
    }
    // Replies are matched to segments purely by position. One line too many or too few could shift
    // text onto the wrong segment, so the whole batch is given up.
    if (cleaned->size() != batch.items.size()) {
        logging::warn(kTarget, "polish chunk-pos {}: length mismatch — keeping raw", batch.chunk_position);
        return std::nullopt;
    }
    return std::move(*cleaned);
}

AppError polish_pool_error(std::string_view what) { return AppError::config(fmt::format("polish pool: {}", what)); }

std::expected<PolishStats, AppError> polish_transcript(AppState& app, VaultState& vault, const PolishRequest& req) {
    const fs::path dir = paths::session_dir(app.profile_dir(), req.session_id);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::unexpected(AppError::session_not_found(req.session_id));
    const auto settings = settings::load_settings(app.settings_path());
    // The request's provider wins over the default from the settings. With neither, polishing
    // counts as a success with zeroed stats and no file is touched.
    const auto kind = req.provider ? req.provider : settings.default_summary_provider;
    if (!kind) {
        logging::info(kTarget, "polish: skipping (no AI provider configured)");
        return PolishStats{};
    }
    const auto& services = pipeline::services(app);
    auto resolved = services.resolve_provider(app, vault, kind, "polish");
    if (!resolved) return std::unexpected(resolved.error());
    auto backend = services.build_chat_backend(*resolved, std::nullopt);
    if (!backend) return std::unexpected(backend.error());

    const fs::path file = dir / "transcript.dedup.json";
    auto bytes = syncsafe::read_own_file(file);
    if (!bytes) return std::unexpected(AppError::config(fmt::format("read transcript.dedup.json: {}", bytes.error().message())));
    auto parsed = records::SessionTranscript::deserialize(*bytes);
    if (!parsed) return std::unexpected(AppError::config(parsed.error()));
    records::SessionTranscript transcript = std::move(*parsed);

    const auto batches = polish_batches(transcript);
    PolishStats stats;
    stats.batches = static_cast<std::uint32_t>(batches.size());
    auto results = run_pool(services, **backend, batches);
    if (!results) return std::unexpected(results.error());

    for (std::size_t b = 0; b < batches.size(); ++b) {
        const auto& result = (*results)[b];
        // The chunk keeps the text it was loaded with; its segments enter neither the polished nor
        // the unchanged count.
        if (!result) {
            ++stats.failed_batches;
            continue;
        }
        auto& tracks = transcript.chunks[batches[b].chunk_position].tracks;
        for (std::size_t i = 0; i < batches[b].indices.size(); ++i) {
            const auto [t, s] = batches[b].indices[i];
            if (t >= tracks.size() || s >= tracks[t].segments.size()) continue;
            // Masking runs on the model's reply before the comparison, so a segment whose only
            // difference is a masked word counts as polished and is stored masked.
            std::string masked = transcript::profanity::mask_text((*result)[i]);
            auto& segment = tracks[t].segments[s];
            if (masked != segment.text) {
                segment.text = std::move(masked);
                ++stats.segments_polished;
            } else {
                ++stats.segments_unchanged;
            }
        }
    }

    auto text = transcript.to_json_pretty();
    if (!text) return std::unexpected(AppError::config(text.error()));
    // Whole or not at all: a torn transcript.dedup.json would be taken for a finished de-duplication.
    if (auto w = syncsafe::write_atomic(file, *text); !w) return std::unexpected(AppError::io(w.error().message()));
    const auto md = transcript::render_markdown(transcript, chunk_offsets_by_index(dir), speaker_names_by_cluster(dir));
    if (auto w = services.write_transcript_md(dir, md); !w) return std::unexpected(w.error());
    return stats;
}

}  // namespace app_core::commands::pipeline
