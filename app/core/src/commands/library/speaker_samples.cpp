/*
 * Provides a short sample of one speaker cluster in a session, as WAV bytes to play or as text to
 * read. Both forms come from the same helper with the same time budget, so for an unchanged
 * session the text belongs to the audio. The WAV file is built in memory, header first and then
 * the 16-bit samples.
 */
#include "app_core/commands/library/speaker_samples.hpp"

#include "app_core/sessions/session_transcript.hpp"
#include "app_core/commands/voiceprints/cluster_audio.hpp"

namespace app_core::commands::library {
namespace fs = std::filesystem;
using error::AppError;

namespace {

// At 16000 samples a second a full budget is 80000 samples, or 160000 bytes of audio data.
constexpr std::uint32_t SAMPLE_BUDGET_MS = 5000;

std::expected<voiceprints::ClusterAudio, AppError> sample(const state::AppState& app, std::string_view session_id,
                                                          std::uint32_t cluster_id) {
    const auto dir = sessions::existing_session_dir(app.profile_dir(), session_id);
    if (!dir) return std::unexpected(dir.error());
    return voiceprints::cluster_audio(*dir, cluster_id, SAMPLE_BUDGET_MS);
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Least significant byte first whatever the machine's own order, as WAV requires: 16000 is
    // 0x3E80 and is written 80 3E 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

std::vector<std::uint8_t> wav_bytes(const std::vector<std::int16_t>& samples, std::uint32_t sample_rate) {
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + data);
    for (char c : std::string_view("RIFF")) out.push_back(static_cast<std::uint8_t>(c));
    // Counts what follows this field: the other 36 header bytes and the data. With 160000 data
    // bytes it is 160036, and the whole file is 160044 bytes long.
    put_u32(out, 36 + data);
    for (char c : std::string_view("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, sample_rate);
    // Bytes per second: one channel of two bytes, so 32000 at 16000 Hz. The next two fields are
    // the bytes per frame and the bits per sample, and all have to agree.
    put_u32(out, sample_rate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    for (char c : std::string_view("data")) out.push_back(static_cast<std::uint8_t>(c));
    put_u32(out, data);
    for (auto s : samples) put_u16(out, static_cast<std::uint16_t>(s));
    return out;
}

std::expected<std::vector<std::uint8_t>, AppError> speaker_sample_audio(const state::AppState& app, std::string_view session_id,
                                                                        std::uint32_t cluster_id) {
    auto audio = sample(app, session_id, cluster_id);
    if (!audio) return std::unexpected(audio.error());
    // Answered as an error, because a header without samples would be a valid file that plays
    // nothing.
    if (audio->samples.empty()) return std::unexpected(AppError::config("No clear audio for this voice."));
    return wav_bytes(audio->samples, 16000);
}

std::expected<std::string, AppError> speaker_sample_text(const state::AppState& app, std::string_view session_id,
                                                         std::uint32_t cluster_id) {
    auto audio = sample(app, session_id, cluster_id);
    if (!audio) return std::unexpected(audio.error());
    // Not checked for samples, so the text may be empty without an error.
    return std::move(audio->text);
}

}  // namespace app_core::commands::library
