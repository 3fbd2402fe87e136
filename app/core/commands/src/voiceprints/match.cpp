/*
 * Names the unlabelled speaker clusters of a session by comparing their voices with the
 * voiceprints in the vault. Each cluster's audio is encoded and scored against a copy of the
 * voiceprints, and a hit is written to the manifest and then noted on the voiceprint in the vault.
 * Once the clusters are done, vault_merge joins those that share a voiceprint, since one person
 * may have been split into several. rematch_all_sessions repeats this over the listed sessions and
 * rerenders the transcripts that gained a name. The manifest is loaded anew before each write
 * because an earlier step may have changed it.
 */
#include "app_core/commands/voiceprints/match.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/session_transcript.hpp"
#include "app_core/commands/voiceprints/cluster_audio.hpp"
#include "app_core/commands/voiceprints/speaker_map.hpp"
#include "app_core/commands/voiceprints/store.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "app_core/model_places.hpp"
#include "app_core/paths.hpp"
#include "app_core/voiceprint_vectors.hpp"
#include "logging/log.hpp"
#include "records/manifest.hpp"
#include "records/manifest_store.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/utf8.hpp"
#include "voiceprints/clustering.hpp"
#include "voiceprints/model.hpp"
#include "voiceprint_model.hpp"

namespace app_core::commands::voiceprints {
namespace fs = std::filesystem;
using error::AppError;

namespace {

constexpr std::string_view kLogTarget = "app_core::commands::voiceprints";
constexpr std::uint32_t MATCH_BUDGET_MS = 30000;
constexpr std::size_t MIN_MATCH_SAMPLES = 16000;

// The voiceprint's best dot product over its embeddings (0 for another length); the lowest float
// for none. NaN never raises it.
float voice_score(const records::Voiceprint& vp, const std::vector<float>& embedding) {
    float best = std::numeric_limits<float>::lowest();
    for (const auto* v : state::all_vectors(vp)) {
        const float s = v->size() == embedding.size() ? ::voiceprints::dot_score(*v, embedding) : 0.0f;
        if (s > best) best = s;
    }
    return best;
}

// Folds clusters linked to one voiceprint into the lowest of them, in both transcript files and
// the manifest. Failures are logged, never returned.
void vault_merge(const fs::path& dir, std::string_view session_id) {
    // Returns void, so this void function can log and leave with one return statement.
    auto fail = [&](const std::string& text) { logging::warn(kLogTarget, "vault-merge for {}: {}", session_id, text); };
    auto manifest = records::load_manifest(dir);
    if (!manifest) return fail(manifest.error().is_io() ? manifest.error().cause : "parse manifest: " + manifest.error().message);

    std::map<std::string, std::vector<std::uint32_t>> groups;
    for (const auto& label : manifest->speaker_map)
        if (label.voiceprint_id) groups[*label.voiceprint_id].push_back(label.cluster_id);
    std::set<std::uint32_t> folded;
    for (auto& [voiceprint_id, ids] : groups) {
        // Sorted so the front is the lowest: labels on 5, 2 and 2 become 2 and 5, then segments of
        // 5 move to 2 and the label of 5 goes.
        std::ranges::sort(ids);
        // A cluster labelled twice is still one cluster.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        if (ids.size() < 2) continue;
        const std::uint32_t keep = ids.front();
        const std::set<std::uint32_t> others(ids.begin() + 1, ids.end());
        logging::info(kLogTarget, "vault-merge: session {} voiceprint_id={} clusters [{}] -> {}", session_id, voiceprint_id,
                      fmt::join(ids, ", "), keep);
        // The same renumbering goes into both files; when one can't be read or parsed, that is
        // logged and the other is still tried.
        for (const char* name : {"transcript.dedup.json", "transcript.json"}) {
            const fs::path path = dir / name;
            if (!syncsafe::is_own_file(path)) continue;
            auto text = syncsafe::read_own_file(path);
            if (!text) {
                logging::warn(kLogTarget, "vault-merge: read {}: {}", path.string(), text.error().message());
                continue;
            }
            auto transcript = records::SessionTranscript::deserialize(*text);
            if (!transcript) {
                logging::warn(kLogTarget, "vault-merge: parse {}: {}", path.string(), transcript.error());
                continue;
            }
            std::size_t changed = 0;
            for (auto& chunk : transcript->chunks)
                for (auto& track : chunk.tracks)
                    for (auto& segment : track.segments)
                        if (segment.speaker_id && others.contains(*segment.speaker_id)) {
                            segment.speaker_id = keep;
                            ++changed;
                        }
            if (changed == 0) continue;
            auto out = transcript->to_json_pretty();
            if (!out) return fail(out.error());
            if (auto w = syncsafe::write_atomic(path, *out); !w) {
                logging::warn(kLogTarget, "vault-merge: write {}: {}", path.string(), w.error().message());
                continue;
            }
            logging::info(kLogTarget, "vault-merge: {} session={} merged {} segment(s) into cluster {}", name, session_id, changed, keep);
        }
        folded.insert(others.begin(), others.end());
    }
    if (folded.empty()) return;
    // The manifest comes after the transcripts and loses only the labels of folded clusters; the
    // kept cluster's label stays and now covers their segments.
    auto session = recording::recorder::folder_of(dir, records::load_manifest(dir));
    if (!session) return fail(session.error().message());
    auto updated = update_session_manifest(*session, [&](records::SessionManifest& m) {
        std::erase_if(m.speaker_map, [&](const records::SpeakerLabel& l) { return folded.contains(l.cluster_id); });
    });
    if (!updated) fail(updated.error().message());
}

}  // namespace

std::expected<std::uint32_t, AppError> auto_match_session(const state::AppState& app, state::VaultState& vault,
                                                          std::string_view session_id) {
    // The lambda returns by value, so this is a copy of the list. The reference voice below points
    // into it and stays valid while the vault's own list is changed.
    auto stored = vault.with_keys([](state::DecryptedKeys& keys) { return keys.voiceprints; });
    if (!stored) return std::unexpected(stored.error());
    // Checked before the session folder, so an empty vault gives 0 even for an unknown session.
    // The scoring below starts at element 0 and relies on this check.
    if (stored->empty()) return 0u;
    const fs::path dir = paths::session_dir(app.profile_dir(), session_id);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::unexpected(AppError::session_not_found(std::string(session_id)));
    auto clusters = collect_unlabeled_clusters(dir);
    if (!clusters) return std::unexpected(clusters.error());
    // Nothing to name, so the model isn't loaded.
    if (clusters->empty()) return 0u;
    auto model = detail::load_voiceprint_model(app);
    if (!model) return std::unexpected(detail::voiceprint_model_error(model.error()));

    std::uint32_t matched = 0;
    for (const std::uint32_t cluster : *clusters) {
        auto audio = cluster_audio(dir, cluster, MATCH_BUDGET_MS);
        // Missing or short audio, like a failed encode below, passes over this cluster and leaves
        // it unlabelled rather than ending the session's run.
        if (!audio || audio->samples.size() < MIN_MATCH_SAMPLES) continue;
        auto embedding = ::voiceprints::encode_pcm(*model, audio->samples);
        if (!embedding) continue;
        std::size_t best = 0;
        float best_score = voice_score((*stored)[0], *embedding);
        // Strictly greater, so of two equal scores the earlier voiceprint wins.
        for (std::size_t i = 1; i < stored->size(); ++i)
            if (const float s = voice_score((*stored)[i], *embedding); s > best_score) {
                best = i;
                best_score = s;
            }
        // Negated so that a NaN is turned down as well, which a plain less-than test would let
        // through.
        if (!(best_score >= ::voiceprints::match_threshold())) continue;
        const records::Voiceprint& voice = (*stored)[best];

        auto session = recording::recorder::folder_of(dir, records::load_manifest(dir));
        if (!session) return std::unexpected(AppError::recording(session.error().message()));
        auto saved = update_session_manifest(*session, [&](records::SessionManifest& m) {
            // Drops an earlier label of this cluster first, so the cluster ends with one. The
            // score is kept with the label; the contact id stays empty.
            std::erase_if(m.speaker_map, [&](const records::SpeakerLabel& l) { return l.cluster_id == cluster; });
            m.speaker_map.push_back({cluster, voice.display_name, voice.email, voice.id, best_score, std::nullopt});
        });
        if (!saved) return std::unexpected(AppError::recording(saved.error().message()));

        // A failed re-seal keeps the change in memory for the next one.
        (void)lifecycle::change_and_persist_vault(app, vault, [&](state::DecryptedKeys& keys) -> std::expected<void, AppError> {
            // Works on the vault's current entries, found by id, since the copy isn't what gets
            // stored. A session already on the list isn't added twice when several of its clusters
            // match one voice.
            for (auto& v : keys.voiceprints)
                if (v.id == voice.id && std::ranges::find(v.session_ids, session_id) == v.session_ids.end())
                    v.session_ids.emplace_back(session_id);
            return {};
        });
        logging::info(kLogTarget, "voiceprint match: session {} cluster {} -> vp {} (cosine {:.3f})", session_id, cluster, voice.id,
                      best_score);
        ++matched;
    }
    // Has to wait until the loop has labelled the clusters: if 1 and 3 both matched one voice, 3
    // is folded into 1 here. The returned count is still 2, as it counts labels given, not
    // speakers left.
    vault_merge(dir, session_id);
    return matched;
}

RematchResult rematch_all_sessions(const state::AppState& app, state::VaultState& vault) {
    RematchResult result;
    auto dirs = sessions::list_session_dirs(app.profile_dir() / "sessions");
    // A failed listing is treated as no sessions, so the loop body doesn't run.
    for (const auto& dir : dirs ? *dirs : std::vector<fs::path>{}) {
        const std::string id = dir.filename().string();
        if (!text::valid_utf8(id)) continue;
        // Counted before matching, so sessions that fail are included.
        ++result.sessions_scanned;
        auto n = auto_match_session(app, vault, id);
        if (!n) {
            logging::warn(kLogTarget, "rematch sweep: session {}: {}", id, n.error().message());
            continue;
        }
        result.clusters_matched += *n;
        // Names changed only where something matched, so just those transcripts are rendered
        // again.
        if (*n > 0)
            if (auto r = sessions::rerender_transcript(app, id); !r)
                logging::warn(kLogTarget, "rerender after rematch for {}: {}", id, r.error().message());
    }
    logging::info(kLogTarget, "rematch sweep: scanned {} session(s), matched {} cluster(s)", result.sessions_scanned,
                  result.clusters_matched);
    return result;
}

}  // namespace app_core::commands::voiceprints
