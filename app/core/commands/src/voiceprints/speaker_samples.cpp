/*
 * Produces a short sample of one speaker cluster in a session, as WAV bytes or as the text that
 * goes with it. Both calls use the same helper and the same length budget, and both pass on a
 * failed session lookup or audio error unchanged.
 */
#include "app_core/commands/voiceprints/speaker_samples.hpp"

#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/commands/voiceprints/cluster_audio.hpp"
#include "wav/header.hpp"

namespace app_core::commands::voiceprints {
namespace fs = std::filesystem;
using error::AppError;

namespace {

constexpr std::uint32_t SAMPLE_BUDGET_MS = 5000;

std::expected<voiceprints::ClusterAudio, AppError> sample(const state::AppState& app, std::string_view session_id,
                                                          std::uint32_t cluster_id) {
    const auto dir = sessions::existing_session_dir(app.profile_dir(), session_id);
    if (!dir) return std::unexpected(dir.error());
    return voiceprints::cluster_audio(*dir, cluster_id, SAMPLE_BUDGET_MS);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, AppError> speaker_sample_audio(const state::AppState& app, std::string_view session_id,
                                                                        std::uint32_t cluster_id) {
    auto audio = sample(app, session_id, cluster_id);
    if (!audio) return std::unexpected(audio.error());
    // Having no samples is an error only here; speaker_sample_text does not check for it and
    // returns whatever text came with the result.
    if (audio->samples.empty()) return std::unexpected(AppError::config("No clear audio for this voice."));
    return wav::pcm16_mono_bytes(audio->samples, 16000);
}

std::expected<std::string, AppError> speaker_sample_text(const state::AppState& app, std::string_view session_id,
                                                         std::uint32_t cluster_id) {
    auto audio = sample(app, session_id, cluster_id);
    if (!audio) return std::unexpected(audio.error());
    // The result is a local about to be destroyed, so its text is moved out instead of copied.
    return std::move(audio->text);
}

}  // namespace app_core::commands::voiceprints
