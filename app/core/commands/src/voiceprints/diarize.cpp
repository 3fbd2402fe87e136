/*
 * Puts speaker numbers on a session's transcript segments. Both public entry points go through
 * diarize_with, which opens the session, loads the model, settles the speaker count and then takes
 * the first route that yields labels: a fast path without embeddings, voxseg if the machine
 * settings ask for it, and k-means otherwise. System and microphone audio are clustered
 * separately, and labels_for_track shifts the numbers so the two sides do not share any.
 * write_labels saves the speaker map, then the transcript, and renders it again.
 */
#include "app_core/commands/voiceprints/diarize.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>

#include "app_core/sessions/session_manifest.hpp"
#include "app_core/sessions/session_transcript.hpp"
#include "app_core/commands/voiceprints/speaker_map.hpp"
#include "app_core/config_error.hpp"
#include "app_core/model_places.hpp"
#include "app_core/paths.hpp"
#include "logging/log.hpp"
#include "records/manifest.hpp"
#include "records/manifest_store.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "voiceprints/clustering.hpp"
#include "voiceprints/model.hpp"
#include "voiceprint_model.hpp"

namespace app_core::commands::voiceprints {
namespace fs = std::filesystem;
using error::AppError;
using records::DiarizeTrack;

namespace {

constexpr std::string_view kLogTarget = "app_core::commands::voiceprints";

// What one run works on. The path is kept so the labelled transcript goes back to the file it was
// read from.
struct Session {
    fs::path dir;
    fs::path transcript_path;
    records::SessionManifest manifest;
    records::SessionTranscript transcript;
};

// Loads directory, manifest and transcript, and stops at the first failure. The error kinds
// differ: a missing directory is session_not_found, a missing or unparsable transcript is a config
// error, and an unreadable one is an io error.
std::expected<Session, AppError> open_session(const state::AppState& app, std::string_view session_id) {
    Session s;
    s.dir = paths::session_dir(app.profile_dir(), session_id);
    std::error_code ec;
    if (!fs::is_directory(s.dir, ec)) return std::unexpected(AppError::session_not_found(std::string(session_id)));
    const auto file = sessions::find_transcript_file(s.dir);
    if (!file) return std::unexpected(AppError::config("no transcript to diarize"));
    s.transcript_path = *file;
    auto manifest = records::load_manifest(s.dir);
    if (!manifest) return std::unexpected(sessions::manifest_read_error(manifest.error(), "parse manifest: "));
    s.manifest = std::move(*manifest);
    auto transcript_bytes = syncsafe::read_own_file(s.transcript_path);
    if (!transcript_bytes) return std::unexpected(AppError::io(transcript_bytes.error().message()));
    auto transcript = records::SessionTranscript::deserialize(*transcript_bytes);
    if (!transcript) return std::unexpected(AppError::config("parse transcript: " + transcript.error()));
    s.transcript = std::move(*transcript);
    return s;
}

std::string debug_count(std::optional<std::uint64_t> known) { return known ? fmt::format("Some({})", *known) : "None"; }

double seconds_since(std::chrono::steady_clock::time_point t) {
    // The steady clock keeps logged durations right when the system time is changed.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Numbers after the other side's largest id, so its clusters and their labels survive.
std::uint32_t after(const std::set<std::uint32_t>& ids) { return ids.empty() ? 0 : *ids.rbegin() + 1; }

// Appends to both lists together, because segments and cluster_of are matched by index. Unlabelled
// entries stay unlabelled: {0, none, 1} shifted by 3 becomes {3, none, 4}.
void append_shifted(SessionLabels& labels, const SideClusters& side, std::uint32_t shift) {
    labels.segments.insert(labels.segments.end(), side.segments.begin(), side.segments.end());
    for (const auto& c : side.cluster_of) labels.cluster_of.push_back(c ? std::optional(*c + shift) : std::nullopt);
}

// An explicit choice wins. Otherwise several local speakers mean both sides are labelled; a single
// one needs no splitting, so the system side is labelled, or the microphone if the system side has
// nothing usable.
DiarizeTrack effective_track(std::optional<DiarizeTrack> choice, bool single_local_speaker, bool system_usable) {
    if (choice) return *choice;
    if (!single_local_speaker) return DiarizeTrack::both;
    return system_usable ? DiarizeTrack::others : DiarizeTrack::mic;
}

// The fast paths; empty labels when neither applies.
SessionLabels fast_path(const Session& s, std::string_view session_id, std::optional<std::uint64_t> known,
                        std::optional<DiarizeTrack> track) {
    SessionLabels labels;
    const bool single = s.manifest.single_local_speaker;
    const auto system = segment_refs(s.transcript.chunks, false);
    // One expected speaker and one local speaker mean that all system segments belong to the same
    // remote voice, so nothing needs comparing. An unknown count does not qualify.
    if ((!track || *track == DiarizeTrack::others) && known == 1u && single && !system.empty()) {
        logging::info(kLogTarget, "diarize {}: 1-speaker fast path (no embedding)", session_id);
        labels.kept_clusters = speaker_ids_on_side(s.transcript.chunks, true);
        // With microphone labels {0, 2} already present, the remote speaker becomes 3.
        const std::uint32_t id = after(labels.kept_clusters);
        labels.segments = system;
        labels.cluster_of.assign(system.size(), id);
        labels.sides = {{id, records::Side::remote}};
        return labels;
    }
    // Here an unknown count is enough: with no system segments and a single local speaker,
    // everything on the microphone is that person. Number 0 is free because the other side has no
    // segments that could hold it.
    if ((!track || *track == DiarizeTrack::mic) && single && (!known || *known == 1) && system.empty()) {
        const auto mic = segment_refs(s.transcript.chunks, true);
        if (mic.empty()) return labels;
        logging::info(kLogTarget, "diarize {}: solo mic fast path (no embedding)", session_id);
        labels.segments = mic;
        labels.cluster_of.assign(mic.size(), 0u);
        labels.sides = {{0, records::Side::room}};
    }
    return labels;
}

// Nothing when the pipeline fails on a side that is needed (logged) or labels nothing.
std::optional<SessionLabels> label_sides_voxseg(const Session& s, std::string_view session_id,
                                                std::optional<std::uint64_t> known, std::optional<DiarizeTrack> track,
                                                const onnxrt::Session& model) {
    // Returning nothing makes diarize_with go on to k-means, so a failure here costs time but does
    // not end the run.
    auto fallback = [&](const AppError& e) {
        logging::warn(kLogTarget, "diarize {}: voxseg failed ({}); falling back to k-means", session_id, e.message());
        return std::nullopt;
    };
    // Any failure of the route falls back, an exception (a failed allocation, say) as much as an error.
    auto run_side = [&](bool mic, std::optional<std::uint64_t> count) -> std::expected<SideClusters, AppError> {
        try {
            return run_diarization(s.transcript.chunks, s.manifest.chunks, s.dir, mic, count, model);
        } catch (const std::exception& e) {
            return std::unexpected(AppError::config(fmt::format("voxseg diarize: {}", e.what())));
        }
    };
    // The system side runs even when only the microphone was asked for, since effective_track
    // needs to know whether it has segments.
    auto system = run_side(false, known);
    if (!system) return fallback(system.error());
    const auto effective = effective_track(track, s.manifest.single_local_speaker, !system->segments.empty());
    SideClusters mic;
    if (effective != DiarizeTrack::others) {
        // The known count is handed to the microphone only when that is the one side being
        // labelled. With both, it has gone to the system side and the microphone gets none.
        auto side = run_side(true, effective == DiarizeTrack::mic ? known : std::nullopt);
        if (!side) return fallback(side.error());
        mic = std::move(*side);
    }
    auto labels = labels_for_track(effective, s.transcript.chunks, *system, mic);
    // An empty result is treated like a failure, so that k-means gets its turn.
    if (labels.segments.empty()) return std::nullopt;
    return labels;
}

// Embeds the system segments, clusters them, and does the same for the microphone unless only the
// other side is wanted.
SessionLabels label_sides_kmeans(const Session& s, std::string_view session_id, std::optional<std::uint64_t> known,
                                 std::optional<DiarizeTrack> track, const onnxrt::Session& model) {
    auto started = std::chrono::steady_clock::now();
    const auto system = segment_embeddings(model, s.transcript.chunks, s.manifest.chunks, s.dir, false);
    logging::info(kLogTarget, "diarize {}: embedded {} system segment(s) in {:.1f}s", session_id, system.embeddings.size(),
                  seconds_since(started));
    // With a single local speaker, the microphone's average voice serves as a reference for
    // merging system clusters. Several local voices would blend into an average that is nobody's,
    // and without system embeddings there is nothing to merge.
    std::optional<std::vector<float>> local;
    if (s.manifest.single_local_speaker && !system.embeddings.empty())
        local = local_voice_vector(segment_embeddings(model, s.transcript.chunks, s.manifest.chunks, s.dir, true).embeddings);
    // Restarted so the second log line times the clustering alone.
    started = std::chrono::steady_clock::now();
    SideClusters system_clusters = cluster_and_match(system.refs.size(), system.embeddings, known, local);
    system_clusters.segments = system.refs;
    logging::info(kLogTarget, "diarize {}: clustered into {} speaker(s) in {:.1f}s", session_id, system_clusters.cluster_count,
                  seconds_since(started));
    // This route calls the system side usable when it produced embeddings, not merely when it has
    // segments.
    const auto effective = effective_track(track, s.manifest.single_local_speaker, !system.embeddings.empty());
    SideClusters mic;
    if (effective != DiarizeTrack::others)
        mic = cluster_mic_side_kmeans(s.transcript.chunks, s.manifest.chunks, s.dir, model, known);
    return labels_for_track(effective, s.transcript.chunks, system_clusters, mic);
}

// Writes labels into the loaded transcript and saves it. When no segment got a number, it returns
// a summary of zeros and leaves the files as they were.
std::expected<DiarizeSummary, AppError> write_labels(Session& s, std::string_view session_id, const state::AppState& app,
                                                     const SessionLabels& labels) {
    std::optional<std::uint32_t> top;
    for (const auto& c : labels.cluster_of)
        if (c && (!top || *c > *top)) top = c;
    if (!top) return DiarizeSummary{};
    auto folder = recording::recorder::folder_of(s.dir, records::load_manifest(s.dir));
    if (!folder) return std::unexpected(AppError::recording(folder.error().message()));
    // Saved before the transcript is changed, so a failure here leaves the old labels in the
    // transcript file.
    if (auto saved = save_speaker_map(*folder, labels.sides, labels.kept_clusters); !saved)
        return std::unexpected(AppError::recording(saved.error().message()));
    // The speaker count is the highest number plus one, which includes numbers kept from the other
    // side: if the microphone keeps 0 and the system side gets 1 and 2, the summary says 3.
    DiarizeSummary summary{*top + 1, 0};
    for (std::size_t i = 0; i < labels.segments.size() && i < labels.cluster_of.size(); ++i) {
        // A segment without a new number keeps the speaker_id it had before.
        if (!labels.cluster_of[i]) continue;
        const auto& r = labels.segments[i];
        s.transcript.chunks[r.chunk].tracks[r.track].segments[r.segment].speaker_id = labels.cluster_of[i];
        ++summary.segments_labeled;
    }
    auto text = s.transcript.to_json_pretty();
    if (!text) return std::unexpected(error::config_error_from_json(text.error()));
    if (auto w = syncsafe::write_atomic(s.transcript_path, *text); !w) return std::unexpected(AppError::io(w.error().message()));
    // The labels are on disk by now, so a failed render is only logged.
    if (auto r = sessions::rerender_transcript(app, session_id); !r)
        logging::warn(kLogTarget, "rerender after diarize for {}: {}", session_id, r.error().message());
    return summary;
}

}  // namespace

// Gives the speaker count to work with, or nothing when it should be estimated. A number from the
// caller wins over the environment variable, and 0 from the caller means estimate without looking
// at the environment.
std::optional<std::uint64_t> max_speakers(std::optional<std::uint32_t> expected) {
    if (expected) return *expected == 0 ? std::nullopt : std::optional<std::uint64_t>(*expected);
    const char* env = std::getenv("TAMSU_DIARIZE_MAX_SPEAKERS");
    if (!env) return std::nullopt;
    std::string_view text(env);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char ch : text) {
        // Only digits are accepted after an optional plus sign; "-1", " 3" and "3a" all count as
        // not set.
        if (ch < '0' || ch > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Tests before multiplying, so value never wraps. After 1844674407370955161 a digit 5
        // still fits, giving the largest 64-bit number, while a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value == 0 ? std::nullopt : std::optional(value);
}

// Reads the labels the segments carry at the time of the call. In labels_for_track and fast_path
// that is before write_labels changes them, so these are the numbers of earlier runs. The set is
// ordered, which lets after take the largest from its end.
std::set<std::uint32_t> speaker_ids_on_side(std::span<const records::ChunkTranscript> chunks, bool mic) {
    std::set<std::uint32_t> ids;
    for (const auto& r : segment_refs(chunks, mic))
        if (const auto& id = chunks[r.chunk].tracks[r.track].segments[r.segment].speaker_id) ids.insert(*id);
    return ids;
}

// Adds the embeddings up and scales the sum to length 1, giving the average direction of the
// voice: (1, 0) and (0, 1) become about (0.707, 0.707). The first embedding sets the dimension.
std::optional<std::vector<float>> local_voice_vector(std::span<const SegmentEmbedding> embedded) {
    if (embedded.empty()) return std::nullopt;
    std::vector<float> sum(embedded.front().embedding.size(), 0.0f);
    for (const auto& e : embedded)
        for (std::size_t k = 0; k < std::min(sum.size(), e.embedding.size()); ++k) sum[k] += e.embedding[k];
    double norm = 0;
    for (float v : sum) norm += static_cast<double>(v) * v;
    norm = std::sqrt(norm);
    // Vectors that cancel out leave a sum near zero; it is returned unscaled rather than divided
    // by almost nothing.
    if (norm > 1e-9)
        for (auto& v : sum) v = static_cast<float>(v / norm);
    return sum;
}

// Clusters the embedded segments and spreads the numbers over all segments of the side.
// segment_count may exceed the number of embeddings, which is why each embedding carries the index
// of its segment in ref.
SideClusters cluster_and_match(std::size_t segment_count, std::span<const SegmentEmbedding> embedded,
                               std::optional<std::uint64_t> known, const std::optional<std::vector<float>>& local_voice) {
    SideClusters out;
    out.cluster_of.assign(segment_count, std::nullopt);
    // Without embeddings all segments stay unlabelled. The return also guards the max_element
    // below, which needs at least one assignment.
    if (embedded.empty()) return out;
    std::vector<::voiceprints::Embedding> vectors;
    for (const auto& e : embedded) vectors.push_back(e.embedding);
    // There cannot be more clusters than vectors: 5 expected speakers with 3 embedded segments
    // give k = 3.
    const std::size_t k = known ? static_cast<std::size_t>(std::min<std::uint64_t>(vectors.size(), *known))
                                : ::voiceprints::estimate_clusters(vectors);
    std::vector<std::uint32_t> assignments =
        k < 2 ? std::vector<std::uint32_t>(vectors.size(), 0) : ::voiceprints::kmeans(vectors, k);
    if (local_voice) {
        // The reference takes the largest possible id, far away from the numbers of real clusters.
        const std::vector<::voiceprints::ReferenceVoice> refs{{std::numeric_limits<std::uint32_t>::max(), *local_voice}};
        assignments = ::voiceprints::merge_by_reference(assignments, vectors, refs, ::voiceprints::match_threshold());
    }
    // Counts up to the highest number in use, so {0, 2, 2} gives 3 even though 1 is unused. Later
    // shifts rely on this to stay clear of every number here.
    out.cluster_count = *std::ranges::max_element(assignments) + 1;
    for (std::size_t i = 0; i < embedded.size(); ++i)
        if (embedded[i].ref < segment_count) out.cluster_of[embedded[i].ref] = assignments[i];
    // Has to follow the loop above, since there are no labels to fill from until the embedded
    // segments have theirs.
    fill_from_neighbours(out.cluster_of);
    return out;
}

// Clusters the microphone segments without a reference voice, because the local voice used for the
// system side is itself taken from the microphone.
SideClusters cluster_mic_side_kmeans(std::span<const records::ChunkTranscript> chunks,
                                     std::span<const records::ChunkManifest> manifest_chunks, const fs::path& session_dir,
                                     const onnxrt::Session& model, std::optional<std::uint64_t> known) {
    auto embedded = segment_embeddings(model, chunks, manifest_chunks, session_dir, true);
    SideClusters out = cluster_and_match(embedded.refs.size(), embedded.embeddings, known, std::nullopt);
    // Moved only after cluster_and_match has used the size of refs.
    out.segments = std::move(embedded.refs);
    return out;
}

// Numbers the system clusters first and the microphone clusters after them, and returns the shift
// for the latter. Counts of 2 and 1 give 0 and 1 as remote, 2 as room, and a shift of 2.
std::pair<std::uint32_t, std::vector<records::ClusterSide>> sides_for_both(std::uint32_t system_count, std::uint32_t mic_count) {
    std::vector<records::ClusterSide> sides;
    for (std::uint32_t i = 0; i < system_count; ++i) sides.push_back({i, records::Side::remote});
    for (std::uint32_t i = 0; i < mic_count; ++i) sides.push_back({system_count + i, records::Side::room});
    return {system_count, std::move(sides)};
}

// Joins the clusters of the chosen sides into one numbering. When one side is labelled, the other
// keeps its existing labels and the new numbers start after them; when both are, numbering starts
// again from 0.
SessionLabels labels_for_track(DiarizeTrack effective, std::span<const records::ChunkTranscript> chunks,
                               const SideClusters& system, const SideClusters& mic) {
    SessionLabels labels;
    switch (effective) {
        case DiarizeTrack::others: {
            labels.kept_clusters = speaker_ids_on_side(chunks, true);
            // If the microphone already uses 0 and 1, system clusters 0, 1 and 2 become 2, 3 and
            // 4. The sides below need the same shift, or the saved map would describe other
            // speakers.
            const std::uint32_t d = after(labels.kept_clusters);
            append_shifted(labels, system, d);
            for (std::uint32_t i = 0; i < system.cluster_count; ++i) labels.sides.push_back({i + d, records::Side::remote});
            break;
        }
        case DiarizeTrack::mic: {
            labels.kept_clusters = speaker_ids_on_side(chunks, false);
            const std::uint32_t d = after(labels.kept_clusters);
            append_shifted(labels, mic, d);
            // The microphone side is the room, whichever route labelled it.
            for (std::uint32_t i = 0; i < mic.cluster_count; ++i) labels.sides.push_back({i + d, records::Side::room});
            break;
        }
        // kept_clusters stays empty, since both sides are being numbered afresh.
        case DiarizeTrack::both: {
            auto [n, sides] = sides_for_both(system.cluster_count, mic.cluster_count);
            append_shifted(labels, system, 0);
            append_shifted(labels, mic, n);
            labels.sides = std::move(sides);
            break;
        }
    }
    return labels;
}

namespace {

AppError model_error(const ::voiceprints::VoiceprintError& e) { return detail::voiceprint_model_error(e); }

// Reports a missing model as its own error kind; other failures are worded as in model_error.
AppError model_missing_first(const ::voiceprints::VoiceprintError& e) {
    if (e.kind == ::voiceprints::VoiceprintError::Kind::ModelMissing) return AppError::model_missing("voiceprint");
    return model_error(e);
}

// The shared body of both entry points. failed_model shapes only the error for a model that does
// not load; the rest is the same for both.
std::expected<DiarizeSummary, AppError> diarize_with(const state::AppState& app, std::string_view session_id,
                                                     std::optional<std::uint32_t> expected_speakers, std::optional<DiarizeTrack> track,
                                                     AppError (*failed_model)(const ::voiceprints::VoiceprintError&)) {
    auto session = open_session(app, session_id);
    if (!session) return std::unexpected(session.error());
    // Loaded before any route is tried, so a model that fails to load ends the run even where the
    // fast path would not use it.
    auto model = detail::load_voiceprint_model(app);
    if (!model) return std::unexpected(failed_model(model.error()));
    const auto known = max_speakers(expected_speakers);
    logging::info(kLogTarget, "diarize {}: known_count={} (k-means + silhouette estimate)", session_id, debug_count(known));

    SessionLabels labels = fast_path(*session, session_id, known, track);
    const bool use_voxseg = app.load_machine_settings().diarizer == "voxseg";
    // Empty segments are the sign that no fast path applied.
    if (labels.segments.empty()) {
        std::optional<SessionLabels> voxseg;
        if (use_voxseg) voxseg = label_sides_voxseg(*session, session_id, known, track, *model);
        // Reached with nothing in voxseg both when the setting is off and when that route gave up.
        labels = voxseg ? std::move(*voxseg) : label_sides_kmeans(*session, session_id, known, track, *model);
    }
    return write_labels(*session, session_id, app, labels);
}

}  // namespace

std::expected<DiarizeSummary, AppError> diarize_session(const state::AppState& app, std::string_view session_id,
                                                        std::optional<std::uint32_t> expected_speakers,
                                                        std::optional<DiarizeTrack> track) {
    return diarize_with(app, session_id, expected_speakers, track, model_error);
}

// Leaves the track open, so effective_track decides from the manifest, and lets its caller tell a
// missing model from other errors.
std::expected<DiarizeSummary, AppError> diarize_for_finalize(const state::AppState& app, std::string_view session_id,
                                                             std::optional<std::uint32_t> expected_speakers) {
    return diarize_with(app, session_id, expected_speakers, std::nullopt, model_missing_first);
}

}  // namespace app_core::commands::voiceprints
