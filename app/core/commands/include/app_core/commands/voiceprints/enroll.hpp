#pragma once
// Remembering a session's speaker as a voice: a contact for the person, one embedding of up to 30 s
// of the cluster's speech stored in a new voiceprint or the person's existing one (duplicates of the
// person folded in), and the cluster labelled with the name, voiceprint and contact.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "recording/recorder/session_folder.hpp"
#include "records/voiceprint_requests.hpp"

namespace app_core::commands::voiceprints {

inline constexpr std::uint32_t ENROLL_BUDGET_MS = 30000;
inline constexpr std::size_t MAX_STORED_EMBEDDINGS = 16;

struct EnrollResult {
    std::string voiceprint_id;
    std::uint32_t vector_dim = 0;
    std::uint32_t samples_ms = ENROLL_BUDGET_MS;  // the speech asked for, not what was found
    bool operator==(const EnrollResult&) const = default;
};

std::expected<EnrollResult, error::AppError> enroll_from_speaker(const state::AppState& app, state::VaultState& vault,
                                                                 const records::EnrollFromSpeakerRequest& request);

// The first voiceprint of the same person: equal lower-cased emails when both have one, else equal
// lower-cased names. The arguments are already lower-cased.
std::optional<std::string> find_voiceprint_for_speaker(const std::optional<std::string>& email_lower, const std::string& name_lower,
                                                       std::span<const records::Voiceprint> voiceprints);

// Replaces the cluster's labels with one naming the voiceprint and contact (no match confidence).
std::expected<void, recording::RecordingError> save_enrolled_label(recording::recorder::SessionFolder& session,
                                                                   std::uint32_t cluster_id, const std::string& display_name,
                                                                   const std::optional<std::string>& email,
                                                                   const std::string& voiceprint_id, const std::string& contact_id);

}  // namespace app_core::commands::voiceprints
