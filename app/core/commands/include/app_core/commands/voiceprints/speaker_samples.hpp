#pragma once
// A few seconds of one speaker of a session, to play back and to quote.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/state.hpp"

namespace app_core::commands::voiceprints {

// Up to 5 s of the cluster's speech as a 16 kHz mono 16-bit WAV file (44-byte header); Config
// "No clear audio for this voice." when there is none.
std::expected<std::vector<std::uint8_t>, error::AppError> speaker_sample_audio(const state::AppState& app, std::string_view session_id,
                                                                               std::uint32_t cluster_id);
// The words of the same speech, possibly empty.
std::expected<std::string, error::AppError> speaker_sample_text(const state::AppState& app, std::string_view session_id,
                                                                std::uint32_t cluster_id);

}  // namespace app_core::commands::voiceprints
