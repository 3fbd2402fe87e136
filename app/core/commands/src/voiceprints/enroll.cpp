/*
 * Turns one speaker cluster of a recorded session into a stored voiceprint and labels the cluster
 * with it. enroll_from_speaker checks the request, encodes the cluster's audio into an embedding,
 * puts it into the vault through store_embedding, then looks up the id the person ended up with
 * and writes it to the session manifest. The vault is sealed before the manifest is touched, so no
 * label is written when the voiceprint failed to persist. Storing and looking up share one test of
 * identity, same_person, which is why both settle on the same entry.
 */
#include "app_core/commands/voiceprints/enroll.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app_core/sessions/upsert_from_attendees.hpp"
#include "app_core/commands/voiceprints/cluster_audio.hpp"
#include "app_core/commands/voiceprints/speaker_map.hpp"
#include "app_core/commands/voiceprints/store.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "app_core/model_places.hpp"
#include "app_core/paths.hpp"
#include "records/manifest.hpp"
#include "records/manifest_store.hpp"
#include "text/unicode.hpp"
#include "voiceprints/model.hpp"
#include "voiceprint_model.hpp"

namespace app_core::commands::voiceprints {
namespace fs = std::filesystem;
using error::AppError;

namespace {

// Counted in samples, not milliseconds: one second at the 16 kHz rate used in runner.cpp.
constexpr std::size_t MIN_ENROLL_SAMPLES = 16000;

// Emails decide when both sides have one, so two people named Ana with different addresses stay
// apart; otherwise the names are compared. The caller passes its email and name already
// lowercased, as only the voiceprint's side is lowered here.
bool same_person(const records::Voiceprint& v, const std::optional<std::string>& email_lower, const std::string& name_lower) {
    if (email_lower && v.email) return text::to_lower(*v.email) == *email_lower;
    return text::to_lower(v.display_name) == name_lower;
}

void append_unique(std::vector<std::string>& list, const std::string& item) {
    if (std::ranges::find(list, item) == list.end()) list.push_back(item);
}

// Folds the person's other voiceprints into the first one and adds the new embedding (at most 16,
// the newest kept); or appends a new voiceprint.
void store_embedding(state::DecryptedKeys& keys, const records::EnrollFromSpeakerRequest& request, const std::string& name,
                     const std::optional<std::string>& email, const std::optional<std::string>& email_lower,
                     const std::string& name_lower, std::vector<float> embedding, const std::string& contact_id,
                     const std::string& new_id, std::int64_t now) {
    auto& list = keys.voiceprints;
    std::vector<std::size_t> same;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (same_person(list[i], email_lower, name_lower)) same.push_back(i);
    if (same.empty()) {
        list.push_back({new_id, name, email, {}, {std::move(embedding)}, now, {request.session_id}, contact_id});
        return;
    }
    std::vector<records::Voiceprint> removed;
    // Goes from the back so the indices still to be erased stay right: with matches at 1, 4 and 6
    // it takes out 6, then 4, and k stops before 0, leaving 1 as the survivor.
    for (std::size_t k = same.size(); k-- > 1;) {
        removed.push_back(std::move(list[same[k]]));
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(same[k]));
    }
    // same[0] lies below each erased index, so the erasures have not shifted it. The entry keeps
    // its own id, which is why the caller looks the id up afterwards.
    records::Voiceprint& p = list[same[0]];
    p.contact_id = contact_id;
    // An embedding in the single vector field moves into the list, so the cap below counts it;
    // exchange leaves the field empty, so it isn't added again at the next enrolment.
    if (!p.vector.empty()) p.vectors.push_back(std::exchange(p.vector, {}));
    for (auto& r : removed) {
        if (!r.vector.empty()) p.vectors.push_back(std::move(r.vector));
        for (auto& v : r.vectors) p.vectors.push_back(std::move(v));
        for (const auto& s : r.session_ids) append_unique(p.session_ids, s);
    }
    p.vectors.push_back(std::move(embedding));
    // The new embedding was pushed last and the trim cuts from the front, so it survives: 17
    // entries against a cap of 16 lose just the first.
    if (p.vectors.size() > MAX_STORED_EMBEDDINGS)
        p.vectors.erase(p.vectors.begin(), p.vectors.end() - static_cast<std::ptrdiff_t>(MAX_STORED_EMBEDDINGS));
    p.display_name = name;
    p.email = email;
    append_unique(p.session_ids, request.session_id);
}

}  // namespace

std::optional<std::string> find_voiceprint_for_speaker(const std::optional<std::string>& email_lower, const std::string& name_lower,
                                                       std::span<const records::Voiceprint> voiceprints) {
    for (const auto& v : voiceprints)
        if (same_person(v, email_lower, name_lower)) return v.id;
    return std::nullopt;
}

// Replaces whatever label the cluster had, so it ends with one. The score slot, which
// auto-matching fills, stays empty as no comparison took place, and the contact id is set instead.
std::expected<void, recording::RecordingError> save_enrolled_label(recording::recorder::SessionFolder& session,
                                                                   std::uint32_t cluster_id, const std::string& display_name,
                                                                   const std::optional<std::string>& email,
                                                                   const std::string& voiceprint_id, const std::string& contact_id) {
    return update_session_manifest(session, [&](records::SessionManifest& m) {
        std::erase_if(m.speaker_map, [&](const records::SpeakerLabel& l) { return l.cluster_id == cluster_id; });
        m.speaker_map.push_back({cluster_id, display_name, email, voiceprint_id, std::nullopt, contact_id});
    });
}

std::expected<EnrollResult, AppError> enroll_from_speaker(const state::AppState& app, state::VaultState& vault,
                                                          const records::EnrollFromSpeakerRequest& request) {
    const std::string name(text::trim_white_space(request.display_name));
    if (name.empty()) return std::unexpected(AppError::config("display name is required"));
    std::optional<std::string> email;
    if (request.email)
        if (auto t = text::trim_white_space(*request.email); !t.empty()) email = std::string(t);
    auto contact_id = sessions::upsert_from_attendees(app.profile_dir(), name, email);
    if (!contact_id) return std::unexpected(contact_id.error());
    const fs::path dir = paths::session_dir(app.profile_dir(), request.session_id);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::unexpected(AppError::session_not_found(request.session_id));
    auto audio = cluster_audio(dir, request.cluster_id, ENROLL_BUDGET_MS);
    if (!audio) return std::unexpected(audio.error());
    if (audio->samples.size() < MIN_ENROLL_SAMPLES)
        return std::unexpected(AppError::config(
            fmt::format("cluster {}: not enough speech ({} samples) to enroll", request.cluster_id, audio->samples.size())));
    auto model = detail::load_voiceprint_model(app);
    if (!model) return std::unexpected(detail::voiceprint_model_error(model.error()));
    auto embedding = ::voiceprints::encode_pcm(*model, audio->samples);
    if (!embedding) return std::unexpected(AppError::config("encode: " + embedding.error().message()));
    // Read now, because the embedding is moved into the vault further down and its size is gone by
    // then.
    const auto vector_dim = static_cast<std::uint32_t>(embedding->size());

    const std::string new_id = records::new_meeting_id();  // a random version 4 UUID
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Lowercased copies serve comparison alone; the voiceprint and the label keep the trimmed text
    // as entered.
    const std::optional<std::string> email_lower = email ? std::optional(text::to_lower(*email)) : std::nullopt;
    const std::string name_lower = text::to_lower(name);
    auto sealed = lifecycle::change_and_persist_vault(app, vault, [&](state::DecryptedKeys& keys) -> std::expected<void, AppError> {
        // A system clock set before 1970 gives negative seconds, stored as 0.
        store_embedding(keys, request, name, email, email_lower, name_lower, std::move(*embedding), *contact_id, new_id,
                        seconds < 0 ? 0 : seconds);
        return {};
    });
    if (!sealed) return std::unexpected(sealed.error());

    auto linked = vault.with_keys([&](state::DecryptedKeys& keys) {
        return find_voiceprint_for_speaker(email_lower, name_lower, keys.voiceprints);
    });
    // The lookup gives the id of the entry that was added or folded into; new_id stands in if the
    // keys can't be read.
    const std::string voiceprint_id = linked && *linked ? **linked : new_id;
    auto session = recording::recorder::folder_of(dir, records::load_manifest(dir));
    if (!session) return std::unexpected(AppError::recording(session.error().message()));
    if (auto saved = save_enrolled_label(*session, request.cluster_id, name, email, voiceprint_id, *contact_id); !saved)
        return std::unexpected(AppError::recording(saved.error().message()));
    return EnrollResult{voiceprint_id, vector_dim, ENROLL_BUDGET_MS};
}

}  // namespace app_core::commands::voiceprints
