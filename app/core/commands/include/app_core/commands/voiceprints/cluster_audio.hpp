#pragma once
// The clear speech of one diarized speaker of a session: voiced stretches of its segments, clean
// ones (nobody else speaking nearby) first, loud and long ones first, joined in transcript order
// within a budget, with the matching words. Also the listing of the stored voiceprints.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_core/commands/voiceprints/segments.hpp"
#include "app_core/error.hpp"
#include "app_core/vault_state.hpp"

namespace app_core::commands::voiceprints {

struct VoicedAudio {
    std::vector<std::int16_t> samples;
    float loudness = 0;  // RMS of the samples as a fraction of full scale
};

struct AudioPiece {
    std::filesystem::path wav;
    std::string text;
    std::uint32_t start_ms = 0;          // within the chunk WAV
    std::uint32_t session_start_ms = 0;  // on the session time line
    std::uint32_t duration_ms = 0;       // the segment's
    std::uint32_t voiced_ms = 0;
    float loudness = 0;
};

struct ClusterAudio {
    std::vector<std::int16_t> samples;  // 16 kHz mono
    std::string text;                   // at most 200 characters
};

struct VoiceprintInfo {
    std::string id;
    std::string display_name;
    std::optional<std::string> email;
    std::int64_t created_at_unix_seconds = 0;
    std::uint32_t session_count = 0;
    std::uint32_t vector_dim = 0;
    std::uint32_t sample_count = 0;
    bool operator==(const VoiceprintInfo&) const = default;
};

// The first min(duration, 8 s) from start_ms with silences cut to 300 ms and the ends trimmed;
// nothing when it cannot be read, holds no voiced 20 ms frame, is under a quarter voiced or too quiet.
std::optional<VoicedAudio> read_voiced(const std::filesystem::path& wav, std::uint32_t start_ms, std::uint32_t duration_ms);

// The pick of the listed candidates within the budget, as candidate positions in ascending order.
std::vector<SamplePick> choose_pieces(std::span<const AudioPiece> candidates, std::span<const std::size_t> positions,
                                      std::uint32_t budget_ms);

// At most budget_ms of the cluster's speech. Io when manifest.json or the transcript cannot be read,
// Config "parse manifest: …" or "parse transcript: …"; missing or unusable audio only leaves pieces out.
std::expected<ClusterAudio, error::AppError> cluster_audio(const std::filesystem::path& session_dir, std::uint32_t cluster_id,
                                                           std::uint32_t budget_ms);

// The stored voiceprints in their order; VaultLocked while the vault is locked.
std::expected<std::vector<VoiceprintInfo>, error::AppError> list_voiceprints(state::VaultState& vault);

}  // namespace app_core::commands::voiceprints
